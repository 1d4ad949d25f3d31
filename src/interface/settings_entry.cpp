// settings_entry.cpp - the entry points that only change process-wide
// settings: the message size limit, the days to live, the interruption flag
// and the SOCKS server.
//
// They take effect for every later call and cannot fail (InitSocksUse reports
// whether SOCKS is in use afterwards).  RiveZodeInterruption
// is a single store into a word, so a host may call it from its window
// procedure while a call runs (or from a signal handler).
#include <cstdint>

#include "common/call_state.h"
#include "interface/call_frame.h"
#include "net/socks.h"
#include "rivezode.h"

namespace rz {

// The days-to-live value that means "never expire on age"; 0 is stored as it.
constexpr int32_t kDaysToLiveForever = 32767;

}  // namespace rz

extern "C" {

RIVEZODE_API void RiveZodePOP3SetMessageSizeLimit(int32_t limit) { rz::MessageSizeLimit = limit; }

RIVEZODE_API void RiveZodeSetDaysToLive(int32_t days) {
    rz::DaysToLive = days == 0 ? rz::kDaysToLiveForever : days;
}

RIVEZODE_API void RiveZodeInterruption(void) { rz::InterruptionFlag = 1; }

RIVEZODE_API void RiveZodeResetInterruption(void) { rz::InterruptionFlag = 0; }

// The port travels as a 32-bit argument; its low 16 bits are the port.
RIVEZODE_API int32_t InitSocksUse(const char* socksServer, uint32_t socksPort, uint32_t ignored) {
    (void)ignored;
    return rz::GuardedCall(0, [&]() -> int32_t {
        return rz::InitSocks(socksServer, static_cast<uint16_t>(socksPort)) == 1 ? 1 : 0;
    });
}

}  // extern "C"
