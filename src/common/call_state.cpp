// call_state.cpp - the running call, the settings between calls, status
// texts for the host window, deadlines and waits that keep the host's
// events flowing.
//
// Calls nest (a program's own work may open a call around an entry point,
// and a step of the frame may run one of its own); each open call knows the
// one it was opened in, and closing it makes that one current again.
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

#include "common/diag.h"
#include "platform/clock.h"
#include "platform/host.h"

namespace rz {

namespace {

// The innermost open call: the frame's own, on the entry point's stack.
CallContext* current = nullptr;

// The SystemFolder and the incoming queue folder the last calls decided.
char lastRootFolder[260] = {0};
char lastQueueFolder[260] = {0};

}  // namespace

CallContext::CallContext() : enclosing_(current) { current = this; }

CallContext::~CallContext() {
    // What the modules kept goes first, last made first, while the call is
    // still the current one (closing a file it holds may note a lock error).
    while (!slots_.empty()) slots_.pop_back();
    if (config != nullptr) TrackedFree(config);
    if (inetConfig != nullptr) TrackedFree(inetConfig);
    // Calls are scopes: they close in the reverse order of their opening.
    if (current == this) current = enclosing_;
}

std::shared_ptr<void>& CallContext::SlotOf(std::type_index type) {
    for (auto& slot : slots_)
        if (slot.first == type) return slot.second;
    slots_.emplace_back(type, nullptr);
    return slots_.back().second;
}

CallContext* CurrentCall() { return current; }

BorrowedCallConfig::BorrowedCallConfig(PostOfficeConfig* config) {
    if (current == nullptr) own_.emplace();
    call_ = current;
    saved_ = call_->config;
    call_->config = config;
}

BorrowedCallConfig::~BorrowedCallConfig() { call_->config = saved_; }

const char* RootFolder() { return current != nullptr ? current->rootFolder : ""; }
const char* InternetQueueFolder() { return current != nullptr ? current->queueFolder : ""; }
bool InternetQueueReady() { return current != nullptr && current->queueReady; }
PostOfficeConfig* CallConfig() { return current != nullptr ? current->config : nullptr; }
InternetConfig* CallInternetConfig() { return current != nullptr ? current->inetConfig : nullptr; }

volatile int32_t InterruptionFlag = 0;
int32_t SocketsAvailable = 0;
int32_t MessageSizeLimit = -1;
int32_t DaysToLive = 32767;

const char* LastRootFolder() { return lastRootFolder; }
const char* LastQueueFolder() { return lastQueueFolder; }

void RememberRootFolder(const char* folder) {
    std::snprintf(lastRootFolder, sizeof lastRootFolder, "%s", folder != nullptr ? folder : "");
}

void RememberQueueFolder(const char* folder) {
    std::snprintf(lastQueueFolder, sizeof lastQueueFolder, "%s", folder != nullptr ? folder : "");
}

void ReportStatus(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    if (InterruptionFlag != 0 || current == nullptr || current->hostWindow == nullptr) return;
    plat::HostSendText(current->hostWindow, current->statusMessage, buf);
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
    plat::HostPump(current != nullptr ? current->hostWindow : nullptr);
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
