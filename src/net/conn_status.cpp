// conn_status.cpp - status texts and progress values about a connection for
// the host window.  Nothing is sent without a connection or a window, or
// while the host has asked for an interruption.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "net/connection.h"
#include "platform/host.h"

namespace rz {

namespace {

// The one gate for everything sent from here. The null test comes first because the last test
// reads the connection. A refused message is dropped, not kept for later.
bool MaySend(const Connection* connection) {
    return connection != nullptr && !InterruptionFlag && connection->hostWindow != nullptr;
}

}  // namespace

void ReportConnStatus(Connection* connection, const char* format, ...) {
    if (!MaySend(connection) || format == nullptr) return;
    char text[8192];
    int used = 0;
    // Outside a call (no entry point has cleared it) the prefix is on.
    const CallContext* call = CurrentCall();
    if (call == nullptr || call->connStatusPrefix != 0)
        used = std::snprintf(text, sizeof text, "[%d] ", connection->handle);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, sizeof text - used, format, args);
    va_end(args);
    plat::HostSendText(connection->hostWindow, connection->statusMessage, text);
}

void ReportProgress(Connection* connection, uint32_t wParam, intptr_t lParam) {
    if (!MaySend(connection)) return;
    // Only the low 16 bits choose the kind of value; whatever the upper half holds is ignored.
    switch (wParam & 0xFFFF) {
    case RIVEZODE_STATUS_PERCENT:
        plat::HostSendPercent(connection->hostWindow, connection->statusMessage,
                              static_cast<int>(lParam));
        break;
    case RIVEZODE_STATUS_TEXT:
        // For this kind lParam carries a pointer to a text, while for the percentage it is the
        // number itself.
        plat::HostSendText(connection->hostWindow, connection->statusMessage,
                           reinterpret_cast<const char*>(lParam));
        break;
    default:
        break;  // the host knows no other kind of value
    }
}

// Errors that IsFatalSocketError does not accept stay silent. The others go through
// ReportConnStatus and so obey the same gate and prefix.
void ReportConnError(Connection* connection) {
    if (connection == nullptr || !IsFatalSocketError(connection->lastError)) return;
    char text[256];
    ReportConnStatus(connection, "Chyba: %s", ErrorText(text, connection->lastError));
}

// Shows the text for a failed Connect and returns the code to pass on. A null connection is
// allowed: nothing is shown, but the code still comes back.
int ReportConnectFailure(Connection* c, int connected, const char* server, const char* service) {
    char error[256];
    // Starts empty, so without a stored error the parentheses in the messages below are simply
    // empty instead of showing stray stack bytes.
    error[0] = 0;
    if (c != nullptr && c->lastError != 0) ErrorText(error, c->lastError);
    switch (connected) {
    case kConnectNoSocket:
        // Fixed texts go through "%s" so that they are never read as a format themselves.
        ReportConnStatus(c, "%s", CZ("Chyba při vytváření socketu."));
        return connected;
    case kConnectHostUnknown:
        ReportConnStatus(c, CZ("Server '%s' nenalezen (%s)."), server, error);
        return connected;
    case kConnectServiceUnknown:
        ReportConnStatus(c, CZ("Port služby '%s' nenalezen (%s)."), service, error);
        return connected;
    case kConnectFailed:
        ReportConnStatus(c, CZ("Spojení s '%s' se nezdařilo."), server);
        return connected;
    case kConnectSocksUnreachable:
        ReportConnStatus(c, "%s", CZ("Spojení se socks serverem se nezdařilo."));
        return connected;
    case kConnectSocksBroken:
        ReportConnStatus(c, "%s", CZ("Spojení se socks serverem přerušeno."));
        return connected;
    case kConnectSocksNoIdentd:
        ReportConnStatus(c, "%s", CZ("Spojení socks serverem nepovoleno, protože se nepodařilo spojit s identd."));
        return connected;
    case kConnectSocksOtherId:
        ReportConnStatus(c, "%s", CZ("Spojení socks serverem nepovoleno, protože se identd hlásí jiné ID."));
        return connected;
    case kConnectSocksUnknown:
        ReportConnStatus(c, "%s", CZ("Spojení se nezdařilo - neznámá chyba socks."));
        return connected;
    default:
        ReportConnStatus(c, "%s", CZ("Neznámá chyba spojení."));
        // A code without a case of its own is not passed on but becomes kConnectNotReady, so
        // callers receive only codes they can know.
        return kConnectNotReady;
    }
}

}  // namespace rz
