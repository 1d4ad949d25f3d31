// call_state.h - the process-wide state that lives between calls of the
// entry points, the status channel to the host window and the waits that
// keep the host's events flowing.
#pragma once

#include <cstdint>

#include "rivezode.h"

namespace rz {

extern volatile int32_t InterruptionFlag;
extern int32_t SocketsAvailable;
extern int32_t MessageSizeLimit;  // -1: no limit
extern int32_t DaysToLive;        // 32767 by default
extern int32_t ConnStatusPrefix;  // 1 until an entry point clears it
extern RiveZodeHostWindow* HostWindow;
extern uint32_t StatusMessage;
extern char RootFolder[260];           // the call's SystemFolder with a trailing '/'
extern char InternetQueueFolder[260];  // the call's incoming queue folder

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
