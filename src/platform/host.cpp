// host.cpp - the channel to the host application's window.
//
// Every call is synchronous: it returns when the host's callback has
// returned.  A null window, or a window without the callback, is skipped
// without a trace, as the host may not want status texts at all.  A window
// whose size field is smaller than the structure it claims to be is taken
// only as far as its fields reach.
#include "platform/host.h"

#include <cstddef>

namespace plat {

namespace {

// True when the window carries the field that ends at offset `end`.
bool Has(const RiveZodeHostWindow* window, size_t end) {
    return window && (window->size == 0 || window->size >= end);
}

}  // namespace

void HostSendText(RiveZodeHostWindow* window, uint32_t message, const char* text) {
    if (!Has(window, offsetof(RiveZodeHostWindow, send) + sizeof window->send) || !window->send) return;
    window->send(window->context, message, RIVEZODE_STATUS_TEXT,
                 reinterpret_cast<intptr_t>(text ? text : ""));
}

void HostSendPercent(RiveZodeHostWindow* window, uint32_t message, int percent) {
    if (!Has(window, offsetof(RiveZodeHostWindow, send) + sizeof window->send) || !window->send) return;
    window->send(window->context, message, RIVEZODE_STATUS_PERCENT, static_cast<intptr_t>(percent));
}

void HostPump(RiveZodeHostWindow* window) {
    if (!Has(window, offsetof(RiveZodeHostWindow, pump) + sizeof window->pump) || !window->pump) return;
    window->pump(window->context);
}

int HostMessageBox(RiveZodeHostWindow* window, const char* text, const char* caption, uint32_t flags) {
    if (!Has(window, offsetof(RiveZodeHostWindow, message_box) + sizeof window->message_box) ||
        !window->message_box) {
        return 0;
    }
    return window->message_box(window->context, text ? text : "", caption ? caption : "", flags);
}

}  // namespace plat
