// server_session.cpp - the shared opening of a protocol session (see
// server_session.h).
#include "net/server_session.h"

#include "common/cp1250.h"
#include "net/tls_session.h"

namespace rz {

int StartSessionTls(Connection* c, const ServerTarget& target) {
    int code = StartTlsFor(c, target);
    if (code == kTlsOk) return kOpenOk;
    return code == kTlsLost ? kOpenLost : kOpenConnectFailed;
}

int OpenServerSession(ConnHandle* handle, const char* server, ServerProtocol protocol, const SessionHost& host,
                      const GreetingStep& greeting, ConnectionGuard* session, ServerTarget* target) {
    if (server == nullptr) server = "";
    Connection* c = CreateConnection(host.window, host.instance, host.statusMessage);
    if (c == nullptr) return kOpenNoSocket;
    *handle = c->handle;
    ConnectionGuard opening(c->handle);
    CreateHiddenWindow(c);

    // A tls:// or starttls:// name (or its settings section) asks for TLS;
    // any other name is connected as it always was.
    *target = TargetOf(server, protocol);
    int connected = Connect(c, target->address.c_str(), 0, target->service.c_str(), target->defaultPort,
                            c->hiddenWindow);
    if (connected != kConnectOk)
        return ReportConnectFailure(c, connected, server, protocol == ServerProtocol::kPop3 ? "pop3" : "smtp");

    if (target->tls == TlsMode::kTls)
        if (int tls = StartSessionTls(c, *target); tls != kOpenOk) return tls;

    ReportConnStatus(c, "%s", CZ("Čekám na identifikaci..."));
    if (int greeted = greeting(c); greeted != kOpenOk) return greeted;
    *session = std::move(opening);
    return kOpenOk;
}

}  // namespace rz
