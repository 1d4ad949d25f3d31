// call_frame.h - the frame every entry point runs around its own work.
//
// Every entry point opens a CallFrame first: it owns the call's context
// (call_state.h: folders, configuration, status channel, last lock error),
// which every step below works on and which is gone when the entry point
// returns, so that a call finds nothing of the one before it but the
// settings that live between calls.
//
// The steps, in the order the entry points take them:
//   1. zero the out-parameters, remember the host window and the status
//      message for ReportStatus, clear the connection status prefix
//      (CallFrame, BeginCall);
//   2. a null systemFolder ends the call with 1 (SetRootFolder);
//   3. the SystemFolder becomes the root folder: full, normalised, with a
//      trailing '/', remembered for the listing entry points of later calls
//      (SetRootFolder);
//   4. trace mask 0 and the discarding log sink: a call writes no
//      diagnostics (SilenceDiagnostics);
//   5. the configuration is loaded from the root folder and its folders are
//      resolved; a failure is logged with the loader's code and ends the
//      call with 2 (LoadConfiguration);
//   6. the call's InternetQueueFolder is decided (and remembered for the
//      listing entry points of later calls) and the incoming queue is set
//      up for it; a folder that cannot be made is only logged
//      (SetQueueFolder, PrepareIncomingQueue);
//   7. without sockets the network part ends with 3 (SocketsReady);
//   8. and 9. the POP3 session and the entry point's own work (pop3_entry);
//  10. the configuration is released and the Internet configuration stopped,
//      on every way out after step 5 (ReleaseConfiguration, ConfigurationHold);
//  11. the incoming queue is processed with the status line showing it
//      (ProcessQueueAfterCall, ProcessIncomingFrame).
// Failures are small result codes; nothing here throws, and GuardedCall keeps
// exceptions of the work inside an entry point.
#pragma once

#include <cstdint>
#include <new>

#include "common/call_state.h"
#include "rivezode.h"

namespace rz {

// Result codes of the frame (also in rivezode.h).
constexpr int32_t kResultNoSystemFolder = 1;
constexpr int32_t kResultNoConfiguration = 2;
constexpr int32_t kResultNoSockets = 3;
constexpr int32_t kResultWriteFailed = 6;   // a retrieved message could not be written
constexpr int32_t kResultNoMemory = 9;
constexpr int32_t kResultSessionBase = 10;

// Step 1 on the running call: the status channel, the connection status
// prefix cleared.  Out-parameters that the host passed as null are skipped
// by ZeroOut.
void BeginCall(RiveZodeHostWindow* hostWindow, uint32_t statusMessage);

// The call of one entry point: its context, open while the frame lives,
// with step 1 taken.
class CallFrame {
public:
    CallFrame(RiveZodeHostWindow* hostWindow, uint32_t statusMessage) { BeginCall(hostWindow, statusMessage); }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    CallContext& context() { return context_; }

private:
    CallContext context_;
};
inline void ZeroOut() {}
template <typename T, typename... Rest>
inline void ZeroOut(T* out, Rest*... rest) {
    if (out != nullptr) *out = T{};
    ZeroOut(rest...);
}

// A host may pass null for a count it does not want; the work then writes
// into spare instead, so that it never has to test the pointer.
inline uint32_t* OutOrSpare(uint32_t* out, uint32_t* spare) {
    *spare = 0;
    return out != nullptr ? out : spare;
}

// Steps 2 and 3: 1 when systemFolder is null, else 0.  A folder too long for
// the root folder leaves it empty; step 5 then fails with the "cannot be
// opened" code.
int32_t SetRootFolder(const char* systemFolder);
// Step 4.
void SilenceDiagnostics();
// Step 5 from the root folder: 0, or 2 after the log line.
int32_t LoadConfiguration();
// Steps 2 to 5 together: 0, 1 or 2.  The configuration is held afterwards
// only when 0 is returned.
int32_t OpenPostOffice(const char* systemFolder);

// Step 6.  queueFolder not null: that folder (normalised, trailing '/');
// otherwise the configuration's PostOfficeFolder + localUser + '/'.  A name
// that does not fit leaves the queue not ready.  The folder is remembered
// for later calls (LastQueueFolder).
void SetQueueFolder(const char* localUser, const char* queueFolder);
// Step 6 of the two listing entry points, which name no SystemFolder: the
// root folder (for the server settings) and the queue folder that the last
// calls left.
void TakeLastCallFolders();
// Sets up the incoming queue for the InternetQueueFolder as it stands.
void PrepareIncomingQueue();

// Step 7.
bool SocketsReady();

// Step 10; harmless when nothing is loaded.
void ReleaseConfiguration();
// Runs step 10 when it goes out of scope (every return and every exception).
class ConfigurationHold {
public:
    ConfigurationHold() = default;
    ~ConfigurationHold() { ReleaseConfiguration(); }
    ConfigurationHold(const ConfigurationHold&) = delete;
    ConfigurationHold& operator=(const ConfigurationHold&) = delete;
};

// Step 11: "Zpracovávám došlé zásilky...", the queue of InternetQueueFolder
// processed, the status line cleared.  ProcessIncomingFrame's result.
int32_t ProcessQueueAfterCall(const char* systemFolder);

// Processes the incoming queue with a configuration of its own: 0, 1 for a
// null systemFolder, 2 when the configuration cannot be read, 9 when the
// last file lock of the run failed with EINVAL, 6 when the walk ended
// because messages could not be stored (they stay queued).
int32_t ProcessIncomingFrame(const char* systemFolder, const char* queueFolder);

// Runs body (returning int32_t) so that no exception leaves it: memory
// exhaustion and anything else thrown become failureCode.
template <typename Body>
int32_t GuardedCall(int32_t failureCode, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return failureCode;
    } catch (...) {
        return failureCode;
    }
}

template <typename Body>
void GuardedVoid(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace rz
