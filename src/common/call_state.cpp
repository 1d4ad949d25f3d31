// call_state.cpp - process-wide state between calls, status texts for the
// host window, deadlines and waits that keep the host's events flowing.
//
// Status texts are formatted into 256 bytes (longer texts are cut) and sent
// synchronously; nothing is sent while the host has asked for interruption
// or when the call has no host window.  A tick deadline records its start
// and its end (start + duration, modulo 2^32); its expiry is judged on the
// time elapsed since the start, so a deadline that spans the wrap of the
// 32-bit tick neither ends early nor waits for the counter to come round.
#include "common/call_state.h"

#include <cstdarg>
#include <cstdio>

#include "platform/clock.h"
#include "platform/host.h"

namespace rz {

volatile int32_t InterruptionFlag = 0;
int32_t SocketsAvailable = 0;
int32_t MessageSizeLimit = -1;
int32_t DaysToLive = 32767;
int32_t ConnStatusPrefix = 1;
RiveZodeHostWindow* HostWindow = nullptr;
uint32_t StatusMessage = 0;
char RootFolder[260] = {0};
char InternetQueueFolder[260] = {0};

void ReportStatus(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    if (InterruptionFlag != 0 || HostWindow == nullptr) return;
    plat::HostSendText(HostWindow, StatusMessage, buf);
}

void SetTickDeadline(Deadline* deadline, uint32_t milliseconds) {
    deadline->mode = 0;
    deadline->calendarEnd = 0;
    // A start tick of 0 marks a deadline that was never set.
    uint32_t start = plat::TickCount();
    if (start == 0) start = 1;
    deadline->startTick = start;
    deadline->endTick = start + milliseconds;  // wraps modulo 2^32
}

bool DeadlineExpired(const Deadline& deadline) {
    if (deadline.mode != 0)
        return static_cast<int64_t>(plat::Now()) > static_cast<int64_t>(deadline.calendarEnd);
    if (deadline.startTick == 0) return true;
    uint32_t elapsed = plat::TickCount() - deadline.startTick;
    uint32_t duration = deadline.endTick - deadline.startTick;
    return elapsed > duration;
}

void PumpMessages() {
    plat::SleepMs(1);
    plat::HostPump(HostWindow);
}

void WaitPumping(uint32_t milliseconds) {
    if (milliseconds == 0) {
        plat::SleepMs(0);  // gives up the rest of the time slice
        return;
    }
    Deadline deadline;
    SetTickDeadline(&deadline, milliseconds);
    while (!DeadlineExpired(deadline)) PumpMessages();
}

}  // namespace rz
