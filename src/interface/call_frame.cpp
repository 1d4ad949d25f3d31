// call_frame.cpp - the frame every entry point runs around its own work.
//
// See call_frame.h for the steps.  Each step is a plain function so that the
// entry points, the receive driver and the tests take exactly the same steps;
// none of them throws or reports anything but its result code.
#include "interface/call_frame.h"

#include <cstring>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "incoming/queue_driver.h"
#include "post/internet_config_state.h"
#include "post/queue_files.h"
#include "store/config.h"
#include "store/store_file.h"

// The load and unload steps live beside WSAvailable; taking it from here
// keeps them in every program that links the core statically.
extern "C" int32_t WSAvailable(void);

namespace rz {

namespace {

// Copies text into a path buffer when it fits (terminator included).
bool CopyPath(char* dst, const char* text) {
    size_t n = std::strlen(text);
    if (n >= kPathSize) return false;
    std::memcpy(dst, text, n + 1);
    return true;
}

// The full folder path of path with its trailing '/' in dst (260 bytes), or
// false with dst empty when it does not fit whole.
bool NormalisedFolderFits(char* dst, const char* path) {
    dst[0] = 0;
    if (std::strlen(path) >= kPathSize) return false;
    NormalisedFolder(dst, path);
    size_t n = std::strlen(dst);
    if (n == 0 || dst[n - 1] != '/') {
        dst[0] = 0;
        return false;
    }
    return true;
}

}  // namespace

void BeginCall(RiveZodeHostWindow* hostWindow, uint32_t statusMessage) {
    CallContext* call = CurrentCall();
    if (call == nullptr) return;
    call->hostWindow = hostWindow;
    call->statusMessage = statusMessage;
    call->connStatusPrefix = 0;
}

int32_t SetRootFolder(const char* systemFolder) {
    if (systemFolder == nullptr) return kResultNoSystemFolder;
    CallContext* call = CurrentCall();
    if (call == nullptr) return 0;  // step 5 then finds no root folder
    call->rootFolder[0] = 0;
    char normalised[kPathSize];
    if (NormalisedFolderFits(normalised, systemFolder)) CopyPath(call->rootFolder, normalised);
    RememberRootFolder(call->rootFolder);
    return 0;
}

void SilenceDiagnostics() {
    TraceMask = 0;
    SetLogSink(DiscardingSink);
}

int32_t LoadConfiguration() {
    ReleaseConfiguration();
    CallContext* call = CurrentCall();
    int code = -2;  // a root folder that could not be taken cannot be opened
    if (call != nullptr && call->rootFolder[0] != 0) {
        PostOfficeConfig* loaded = nullptr;
        code = LoadPostOfficeConfig(&loaded, call->rootFolder);
        if (code == 0 && loaded == nullptr) code = -1;
        if (code == 0) call->config = loaded;
    }
    if (code != 0) {
        LogText(CZ("Chyba %d při čtení souboru s Brontix konfigurací (KELT.EMI).\n"), code);
        return kResultNoConfiguration;
    }
    LoadWinPaths(call->config, call->rootFolder);
    return 0;
}

int32_t OpenPostOffice(const char* systemFolder) {
    if (int32_t result = SetRootFolder(systemFolder); result != 0) return result;
    SilenceDiagnostics();
    return LoadConfiguration();
}

void SetQueueFolder(const char* localUser, const char* queueFolder) {
    char folder[kPathSize * 2] = "";
    if (queueFolder != nullptr) {
        NormalisedFolderFits(folder, queueFolder);
    } else if (CallConfig() != nullptr) {
        const char* base = PostOfficeFolder(CallConfig());
        const char* user = localUser != nullptr ? localUser : "";
        size_t baseLength = strnlen(base, poc::kFolderPathSize - 1);
        size_t userLength = std::strlen(user);
        if (baseLength + userLength + 2 < sizeof folder) {
            std::memcpy(folder, base, baseLength);
            std::memcpy(folder + baseLength, user, userLength + 1);
            size_t n = baseLength + userLength;
            if (n > 0 && folder[n - 1] != '/' && folder[n - 1] != '\\') {
                folder[n] = '/';
                folder[n + 1] = 0;
            }
        }
    }
    CallContext* call = CurrentCall();
    if (call == nullptr) return;
    if (folder[0] == 0 || !CopyPath(call->queueFolder, folder)) {
        // No usable folder: nothing may be written into or read from a
        // queue that is not the one the call names.
        call->queueFolder[0] = 0;
        call->queueReady = false;
    }
    RememberQueueFolder(call->queueFolder);
}

void TakeLastCallFolders() {
    CallContext* call = CurrentCall();
    if (call == nullptr) return;
    CopyPath(call->rootFolder, LastRootFolder());
    CopyPath(call->queueFolder, LastQueueFolder());
    call->queueReady = false;
}

void PrepareIncomingQueue() {
    CallContext* call = CurrentCall();
    if (call == nullptr) return;
    if (call->queueFolder[0] == 0) {
        call->queueReady = false;
        return;
    }
    // Set up from a copy: the set-up writes the folder it decides back.
    char folder[kPathSize];
    std::memcpy(folder, call->queueFolder, sizeof folder);
    SetUpIncomingQueue(folder);
}

bool SocketsReady() { return WSAvailable() != 0; }

void ReleaseConfiguration() {
    if (CallContext* call = CurrentCall()) {
        if (call->config != nullptr) {
            TrackedFree(call->config);
            call->config = nullptr;
        }
        if (call->inetConfig != nullptr) {
            TrackedFree(call->inetConfig);
            call->inetConfig = nullptr;
        }
    }
    StopInternetConfig();
}

int32_t ProcessQueueAfterCall(const char* systemFolder) {
    ReportStatus("%s", CZ("Zpracovávám došlé zásilky..."));
    int32_t result = ProcessIncomingFrame(systemFolder, InternetQueueFolder());
    ReportStatus("%s", "");
    return result;
}

int32_t ProcessIncomingFrame(const char* systemFolder, const char* queueFolder) {
    if (CallContext* call = CurrentCall()) call->lastLockError = 0;
    if (systemFolder == nullptr) return kResultNoSystemFolder;
    if (int32_t result = OpenPostOffice(systemFolder); result != 0) return result;
    ConfigurationHold hold;
    StartInternetConfig(queueFolder);
    int walked = ProcessInternetIN();
    // The C library's invalid-argument code (EINVAL).
    constexpr int kLockInvalidArgument = 22;
    if (LastLockError() == kLockInvalidArgument) return kResultNoMemory;
    return walked == kQueueWalkNotStored ? kResultWriteFailed : 0;
}

}  // namespace rz
