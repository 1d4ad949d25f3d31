// internet_config_state.cpp - the held Internet configuration of a call.
//
// See internet_config_state.h.  The record is loaded at its first use in a
// call and again whenever kelt.int changes (its modification time and size
// differ from the remembered ones); a reload copies over the held record, so
// that a pointer taken earlier in the call stays valid.  A kelt.int that
// cannot be read keeps what is held.  Within one step of the queue walk
// (ConfigCheckStep) the change test runs once, not at every address read.
#include "post/internet_config_state.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/config.h"

namespace rz {

namespace {

// The record, the version of kelt.int it was read from and the steps of
// the queue walk are the running call's (call_state.h).

void ClearStepTests(CallContext* call) { call->testedInStep[0] = call->testedInStep[1] = false; }

// A loaded text field: NUL-terminated inside its slot by the loader; cut at
// the slot's end in case a record was filled some other way.
const char* HeldText(Field field) {
    const InternetConfig* held = CallInternetConfig();
    if (held == nullptr) return "";
    const char* text = reinterpret_cast<const char*>(held->bytes + field.offset);
    return std::memchr(text, 0, field.width) != nullptr ? text : "";
}

}  // namespace

ConfigCheckStep::ConfigCheckStep() : call_(CurrentCall()) {
    if (call_ == nullptr) return;
    ++call_->checkSteps;
    ClearStepTests(call_);
}

ConfigCheckStep::~ConfigCheckStep() {
    if (call_ == nullptr) return;
    --call_->checkSteps;
    ClearStepTests(call_);
}

bool ChangeTestDue(HeldFile file) {
    const CallContext* call = CurrentCall();
    return call == nullptr || call->checkSteps == 0 || !call->testedInStep[static_cast<int>(file)];
}

void ChangeTestDone(HeldFile file) {
    CallContext* call = CurrentCall();
    if (call != nullptr && call->checkSteps > 0) call->testedInStep[static_cast<int>(file)] = true;
}

void ForgetChangeTest(HeldFile file) {
    if (CallContext* call = CurrentCall()) call->testedInStep[static_cast<int>(file)] = false;
}

void StartInternetConfig(const char* queueFolder) { (void)queueFolder; }

void StopInternetConfig() { ReleaseInternetConfig(); }

bool InternetConfigChanged() {
    DebugTrace(kTraceConfig, "    *InternetConfigChanged in\n");
    CallContext* call = CurrentCall();
    if (call == nullptr || call->rootFolder[0] == 0) {
        // No call is running: there is no SystemFolder to read from.
        DebugTrace(kTraceConfig, "    *InternetConfigChanged out %d\n", 0);
        return false;
    }
    char path[kPathSize * 2];
    std::snprintf(path, sizeof path, "%s%s", call->rootFolder, kInternetConfigFile);
    bool changed = false;
    plat::FileStatus status;
    // kelt.int is there as spelled in a working post office: one call.
    if (plat::Status(path, &status) == 0 && !status.isFolder) {
        HeldFileVersion& held = call->inetConfigVersion;
        if (status.modified != held.modified || status.size != held.size) {
            held.modified = status.modified;
            held.size = status.size;
            changed = true;
        }
    }
    DebugTrace(kTraceConfig, "    *InternetConfigChanged out %d\n", changed ? 1 : 0);
    return changed;
}

void RefreshInternetConfig() {
    if (!ChangeTestDue(HeldFile::InternetConfig)) return;
    if (!InternetConfigChanged()) {
        ChangeTestDone(HeldFile::InternetConfig);
        return;
    }
    // A change was seen, so a call is running.
    CallContext* call = CurrentCall();
    InternetConfig* loaded = nullptr;
    if (LoadInternetConfig(&loaded, call->rootFolder) != 0 || loaded == nullptr) {
        // Try again at the next use rather than keep a time that was never
        // loaded.
        call->inetConfigVersion = HeldFileVersion{};
        return;
    }
    TrackedMemory held;
    held.Reset(loaded);
    ChangeTestDone(HeldFile::InternetConfig);
    if (call->inetConfig != nullptr) {
        std::memcpy(call->inetConfig->bytes, loaded->bytes, sizeof call->inetConfig->bytes);
        held.Reset();
    } else {
        call->inetConfig = static_cast<InternetConfig*>(held.Release());
    }
}

void ReleaseInternetConfig() {
    CallContext* call = CurrentCall();
    if (call == nullptr) return;
    if (call->inetConfig != nullptr) {
        TrackedFree(call->inetConfig);
        call->inetConfig = nullptr;
    }
    call->inetConfigVersion = HeldFileVersion{};
    ForgetChangeTest(HeldFile::InternetConfig);
}

const char* HeldInternetDomain() { return HeldText(inet::InternetDomain); }
const char* HeldUucpNodeName() { return HeldText(inet::UucpNodeName); }
const char* HeldLocalUucpHost() { return HeldText(inet::LocalUucpHost); }

}  // namespace rz
