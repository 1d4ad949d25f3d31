// forward_plugin.cpp - binding of the forwarding plug-in.
//
// The library is looked for as "varivada.so", then "libvarivada.so",
// through the normal library search path.  All seven entry points are
// looked up; the first five must exist or the library is released again.
#include "store/forward_plugin.h"

#include "common/call_state.h"
#include "common/text.h"
#include "platform/process.h"
#include "store/config.h"

namespace rz {

namespace {

void* Library = nullptr;
FwdMessageFn FwdMessage = nullptr;

constexpr const char* kLibraryNames[] = {"varivada.so", "libvarivada.so"};
constexpr const char* kRequired[] = {"cFWDMessage", "cInitMx", "DoneMx", "cInitMx1", "DoneMx1"};
constexpr const char* kOptional[] = {"SetServerMode", "SetProgName"};

}  // namespace

int LoadForwardPlugin() {
    UnloadForwardPlugin();
    void* library = nullptr;
    for (const char* name : kLibraryNames)
        if ((library = plat::OpenLibrary(name)) != nullptr) break;
    if (!library) return 0;
    for (const char* name : kRequired) {
        if (!plat::LibraryFunction(library, name)) {
            plat::CloseLibrary(library);
            return 0;
        }
    }
    for (const char* name : kOptional) (void)plat::LibraryFunction(library, name);
    Library = library;
    FwdMessage = reinterpret_cast<FwdMessageFn>(plat::LibraryFunction(library, "cFWDMessage"));
    return 1;
}

void UnloadForwardPlugin() {
    if (Library) plat::CloseLibrary(Library);
    Library = nullptr;
    FwdMessage = nullptr;
}

bool ForwardPluginLoaded() { return FwdMessage != nullptr; }

int32_t ForwardMessage(const void* value1, const void* value2, const char* recipientName,
                       uint8_t* outFlag) {
    if (!FwdMessage) return 0;
    const char* recipient = recipientName ? recipientName : "";
    const char* boxFolder = IsMailboxName(recipient) ? MailBoxFolder() : PostOfficeFolder();
    char officeName[16] = {0};
    if (CallConfig()) PostOfficeNameText(officeName);
    return FwdMessage(value1, value2, recipient, RootFolder(), boxFolder, outFlag, officeName, 1);
}

}  // namespace rz
