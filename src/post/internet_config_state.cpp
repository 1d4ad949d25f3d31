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

// What identifies the version of kelt.int that was loaded; 0 when nothing
// was loaded in this call, so that the first use loads the file.
time_t rememberedTime = 0;
uint64_t rememberedSize = 0;

// The steps alive in this thread and, per held file, whether the innermost
// one has tested it already.
thread_local int stepDepth = 0;
thread_local bool testedInStep[2] = {false, false};

void ClearStepTests() { testedInStep[0] = testedInStep[1] = false; }

// A loaded text field: NUL-terminated inside its slot by the loader; cut at
// the slot's end in case a record was filled some other way.
const char* HeldText(Field field) {
    if (InetConfig == nullptr) return "";
    const char* text = reinterpret_cast<const char*>(InetConfig->bytes + field.offset);
    return std::memchr(text, 0, field.width) != nullptr ? text : "";
}

}  // namespace

ConfigCheckStep::ConfigCheckStep() {
    ++stepDepth;
    ClearStepTests();
}

ConfigCheckStep::~ConfigCheckStep() {
    --stepDepth;
    ClearStepTests();
}

bool ChangeTestDue(HeldFile file) { return stepDepth == 0 || !testedInStep[static_cast<int>(file)]; }

void ChangeTestDone(HeldFile file) {
    if (stepDepth > 0) testedInStep[static_cast<int>(file)] = true;
}

void ForgetChangeTest(HeldFile file) { testedInStep[static_cast<int>(file)] = false; }

void StartInternetConfig(const char* queueFolder) { (void)queueFolder; }

void StopInternetConfig() { ReleaseInternetConfig(); }

bool InternetConfigChanged() {
    DebugTrace(kTraceConfig, "    *InternetConfigChanged in\n");
    if (RootFolder[0] == 0) {
        // No call is running: there is no SystemFolder to read from.
        DebugTrace(kTraceConfig, "    *InternetConfigChanged out %d\n", 0);
        return false;
    }
    char path[kPathSize * 2];
    std::snprintf(path, sizeof path, "%s%s", RootFolder, kInternetConfigFile);
    bool changed = false;
    plat::FileStatus status;
    // kelt.int is there as spelled in a working post office: one call.
    if (plat::Status(path, &status) == 0 && !status.isFolder) {
        if (status.modified != rememberedTime || status.size != rememberedSize) {
            rememberedTime = status.modified;
            rememberedSize = status.size;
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
    InternetConfig* loaded = nullptr;
    if (LoadInternetConfig(&loaded, RootFolder) != 0 || loaded == nullptr) {
        // Try again at the next use rather than keep a time that was never
        // loaded.
        rememberedTime = 0;
        rememberedSize = 0;
        return;
    }
    ChangeTestDone(HeldFile::InternetConfig);
    if (InetConfig != nullptr) {
        std::memcpy(InetConfig->bytes, loaded->bytes, sizeof InetConfig->bytes);
        TrackedFree(loaded);
    } else {
        InetConfig = loaded;
    }
}

void ReleaseInternetConfig() {
    if (InetConfig != nullptr) {
        TrackedFree(InetConfig);
        InetConfig = nullptr;
    }
    rememberedTime = 0;
    rememberedSize = 0;
    ForgetChangeTest(HeldFile::InternetConfig);
}

const char* HeldInternetDomain() { return HeldText(inet::InternetDomain); }
const char* HeldUucpNodeName() { return HeldText(inet::UucpNodeName); }
const char* HeldLocalUucpHost() { return HeldText(inet::LocalUucpHost); }

}  // namespace rz
