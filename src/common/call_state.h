// call_state.h - what one call of an entry point works with (CallContext),
// the few settings that live between calls, the status channel to the host
// window and the waits that keep the host's events flowing.
//
// A call's state lives in its CallContext, which the call frame owns on the
// entry point's stack: opening one makes it the current call, closing it
// frees the records it holds and makes the enclosing call (if any) current
// again.  Between calls there is no current call, and nothing of a call is
// left for the next one but the settings below.  The code of every layer
// reaches the running call through CurrentCall() (or the accessors that read
// "" and null between calls); only the frame, and programs and tests that
// do a call's work themselves, open one.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

#include "rivezode.h"

namespace rz {

struct PostOfficeConfig;  // the configuration loader's records (store/config.h)
struct InternetConfig;
class SettingsFile;       // common/settings_file.h

// The version of a file held for a call: its modification time and size; 0
// when nothing was loaded, so that the first use loads the file.
struct HeldFileVersion {
    time_t modified = 0;
    uint64_t size = 0;
};

class CallContext {
public:
    CallContext();
    ~CallContext();
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    // What a module of a layer below keeps for the rest of the call (the
    // records it read last, the file it holds open between two of its
    // operations): made with its default constructor at its first use in
    // the call and destroyed with the call.  Throws std::bad_alloc.
    template <typename T>
    T& Slot() {
        std::shared_ptr<void>& slot = SlotOf(typeid(T));
        if (slot == nullptr) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    // The status channel: where ReportStatus and the connection layer send
    // texts and progress; no window silences them.
    RiveZodeHostWindow* hostWindow = nullptr;
    uint32_t statusMessage = 0;
    // When set, connection status texts start with "[handle] "; an entry
    // point that opens connections clears it.
    int32_t connStatusPrefix = 1;
    // The SystemFolder of the call with a trailing '/'.
    char rootFolder[260] = {};
    // The call's incoming queue (InternetQueueFolder), with a trailing '/',
    // and whether it has been set up (it exists).
    char queueFolder[260] = {};
    bool queueReady = false;
    // The configuration loaded for the call and the Internet configuration
    // held for it (with the version of kelt.int it was read from), both
    // taken with TrackedMalloc and freed when the call ends.
    PostOfficeConfig* config = nullptr;
    InternetConfig* inetConfig = nullptr;
    HeldFileVersion inetConfigVersion;
    // The kind of the configuration loaded last in the call (0 NET .. 4 RMV).
    uint16_t postOfficeKind = 0;
    // The settings file read for the call's servers (null: no sections).
    std::shared_ptr<const SettingsFile> serverSettings;
    // The steps of the queue walk alive in the call and, per held file
    // (kelt.int, kelt.amp), whether the innermost one has tested it.
    int checkSteps = 0;
    bool testedInStep[2] = {false, false};
    // The error number of the last lock attempt of a store file (0 after
    // success).
    int lastLockError = 0;
    // The first walk of the incoming queue in the call checks its split
    // folders for complete sets.
    bool splitCheckPending = true;

private:
    std::shared_ptr<void>& SlotOf(std::type_index type);

    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> slots_;
    CallContext* enclosing_ = nullptr;
};

// The innermost open call; null between calls.
CallContext* CurrentCall();

// The running call's slot of T (CallContext::Slot); null between calls and
// when memory ran out.
template <typename T>
T* CallSlot() noexcept {
    CallContext* call = CurrentCall();
    if (call == nullptr) return nullptr;
    try {
        return &call->Slot<T>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Makes config (not owned) the running call's configuration while it lives;
// the call's own is back after.  Outside a call it opens one of its own.
class BorrowedCallConfig {
public:
    explicit BorrowedCallConfig(PostOfficeConfig* config);
    ~BorrowedCallConfig();
    BorrowedCallConfig(const BorrowedCallConfig&) = delete;
    BorrowedCallConfig& operator=(const BorrowedCallConfig&) = delete;

private:
    std::optional<CallContext> own_;
    CallContext* call_;
    PostOfficeConfig* saved_;
};

// The running call's folders; "" between calls.
const char* RootFolder();
const char* InternetQueueFolder();
// Whether the running call's incoming queue is set up; false between calls.
bool InternetQueueReady();
// The running call's records; null between calls or when none is loaded.
PostOfficeConfig* CallConfig();
InternetConfig* CallInternetConfig();

// The settings that live between calls (one instance per loaded library).
extern volatile int32_t InterruptionFlag;
extern int32_t SocketsAvailable;
extern int32_t MessageSizeLimit;  // -1: no limit
extern int32_t DaysToLive;        // 32767 by default
// Where the last calls left off: the SystemFolder of the last one that
// named one, and the incoming queue folder of the last one that decided
// one.  The two listing entry points, which load no configuration, work on
// that queue and take their server settings from that SystemFolder.
const char* LastRootFolder();
const char* LastQueueFolder();
void RememberRootFolder(const char* folder);
void RememberQueueFolder(const char* folder);

// printf into 256 bytes, then sent synchronously to the host window as a
// status text unless interrupted or without a window.  "" clears the line.
void ReportStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct Deadline {
    uint32_t mode = 0;         // 0 tick based, nonzero calendar based
    uint32_t calendarEnd = 0;  // seconds since 1970
    uint32_t startTick = 0;
    uint32_t endTick = 0;
};
void SetTickDeadline(Deadline* deadline, uint32_t milliseconds);
bool DeadlineExpired(const Deadline& deadline);

void PumpMessages();                   // 1 ms sleep, then the host's pump
void WaitPumping(uint32_t milliseconds);  // 0: yield once

}  // namespace rz
