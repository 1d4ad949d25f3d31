// host.h - the channel to the host application's window: synchronous status
// texts and percentages, event dispatch and a modal message box.  A null
// window or a null callback is skipped silently.
#pragma once

#include <cstdint>

#include "rivezode.h"

namespace plat {

void HostSendText(RiveZodeHostWindow* window, uint32_t message, const char* text);
void HostSendPercent(RiveZodeHostWindow* window, uint32_t message, int percent);
void HostPump(RiveZodeHostWindow* window);
// Returns the callback's result, or 0 when there is none.
int HostMessageBox(RiveZodeHostWindow* window, const char* text, const char* caption,
                   uint32_t flags);

}  // namespace plat
