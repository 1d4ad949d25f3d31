// conn_status.cpp - status texts and progress values about a connection for
// the host window.  Nothing is sent without a connection or a window, or
// while the host has asked for an interruption.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/call_state.h"
#include "net/connection.h"
#include "platform/host.h"

namespace rz {

namespace {

bool MaySend(const Connection* connection) {
    return connection != nullptr && !InterruptionFlag && connection->hostWindow != nullptr;
}

}  // namespace

void ReportConnStatus(Connection* connection, const char* format, ...) {
    if (!MaySend(connection) || format == nullptr) return;
    char text[8192];
    int used = 0;
    if (ConnStatusPrefix) used = std::snprintf(text, sizeof text, "[%d] ", connection->handle);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, sizeof text - used, format, args);
    va_end(args);
    plat::HostSendText(connection->hostWindow, connection->statusMessage, text);
}

void ReportProgress(Connection* connection, uint32_t wParam, intptr_t lParam) {
    if (!MaySend(connection)) return;
    switch (wParam & 0xFFFF) {
    case RIVEZODE_STATUS_PERCENT:
        plat::HostSendPercent(connection->hostWindow, connection->statusMessage,
                              static_cast<int>(lParam));
        break;
    case RIVEZODE_STATUS_TEXT:
        plat::HostSendText(connection->hostWindow, connection->statusMessage,
                           reinterpret_cast<const char*>(lParam));
        break;
    default:
        break;  // the host knows no other kind of value
    }
}

void ReportConnError(Connection* connection) {
    if (connection == nullptr || !IsFatalSocketError(connection->lastError)) return;
    char text[256];
    ReportConnStatus(connection, "Chyba: %s", ErrorText(text, connection->lastError));
}

}  // namespace rz
