// forward_plugin.h - binding of the optional forwarding plug-in varivada.so
// (libvarivada.so), which the module loads when it is itself loaded and
// offers every copy delivered to a local user or mailbox.
//
// The plug-in is kept only when it exports cFWDMessage, cInitMx, DoneMx,
// cInitMx1 and DoneMx1 (SetServerMode and SetProgName may be missing); a
// missing or incomplete plug-in is silently ignored and ForwardMessage then
// returns 0.  Only cFWDMessage is ever called, with the C convention.
#pragma once

#include <cstdint>

namespace rz {

// cFWDMessage(value1, value2, recipient, root folder, box folder, out flag,
// post office name, 1) -> result.
using FwdMessageFn = int32_t (*)(const void* value1, const void* value2, const char* recipient,
                                 const char* rootFolder, const char* boxFolder, uint8_t* outFlag,
                                 const char* postOfficeName, int32_t one);

int LoadForwardPlugin();    // 1 loaded and complete, else 0
void UnloadForwardPlugin();
bool ForwardPluginLoaded();

// Calls the plug-in's cFWDMessage; 0 when no plug-in is loaded.  The box
// folder is MailBoxFolder for mailbox names, else PostOfficeFolder; the
// root folder and the post office name come from the running call.
int32_t ForwardMessage(const void* value1, const void* value2, const char* recipientName,
                       uint8_t* outFlag);

}  // namespace rz
