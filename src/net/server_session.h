// server_session.h - the opening every protocol session of the module has
// in common, whatever it speaks afterwards.
//
// OpenServerSession takes a connection of the table (CreateConnection, with
// its lookup channel), connects to what the server name asks for
// (server_target.h: address, port, TLS), directly or through the SOCKS
// server, starts TLS at once for a tls:// name, shows "Čekám na
// identifikaci..." and hands the connection to the protocol's greeting step,
// which reads and judges the server's greeting.  What follows the greeting
// (STLS or STARTTLS, login, EHLO) is the protocol's own.
//
// How it fails: each step's failure has its status text (the connect codes'
// texts of ReportConnectFailure, the TLS texts of tls_session.h, the
// greeting step's own) and its opening code below; the connection is then
// destroyed before the call returns.  On success the session guard owns the
// connection: the protocol client goes on and releases it once its session
// is established, and a failure on the way destroys it with the guard.
#pragma once

#include <cstdint>
#include <functional>

#include "net/connection.h"
#include "net/connection_guard.h"
#include "net/server_target.h"
#include "rivezode.h"

namespace rz {

// Opening codes, shared by the protocol clients: the POP3 session codes and
// the SMTP opening results name these numbers, and their own failures after
// the greeting (login refused, HELO refused) take numbers of their own that
// none of these uses.  1, 2, 3, 5 and the SOCKS codes are Connect's codes
// passed on.
enum OpenCode : int {
    kOpenOk = 0,
    kOpenNoSocket = kConnectNoSocket,              // 1: no connection record or socket
    kOpenHostUnknown = kConnectHostUnknown,        // 2
    kOpenServiceUnknown = kConnectServiceUnknown,  // 3
    kOpenConnectFailed = kConnectFailed,           // 5: also a certificate or handshake failure
    kOpenNotReady = kConnectNotReady,              // 6: another connect failure, or the greeting refused us
    kOpenLost = 9,                                 // sending or receiving failed (greeting, TLS handshake)
    kOpenSocksUnreachable = kConnectSocksUnreachable,  // 105
    kOpenSocksBroken = kConnectSocksBroken,            // 106
    kOpenSocksNoIdentd = kConnectSocksNoIdentd,        // 107
    kOpenSocksOtherId = kConnectSocksOtherId,          // 108
    kOpenSocksUnknown = kConnectSocksUnknown,          // 199
};

// Where a session's status texts and progress go (the host's values).
struct SessionHost {
    RiveZodeHostWindow* window = nullptr;
    void* instance = nullptr;
    uint32_t statusMessage = 0;
};

// Reads and judges the greeting on the connected connection: kOpenOk to go
// on, or the opening code (or a protocol code) that ends the opening, after
// the status texts it calls for.  It may still speak to the server before it
// fails (an SMTP client sends QUIT to a server that refused it).
using GreetingStep = std::function<int(Connection* connection)>;

// server: the name as the host gave it (null: ""), for Connect through
// TargetOf and for the status texts.  *handle is set as soon as the
// connection exists (also when a later step fails).  On kOpenOk *session
// owns the connection (ending: destroy) and *target says what the server
// name asked for.  Used result codes: OpenCode, or what greeting returned.
int OpenServerSession(ConnHandle* handle, const char* server, ServerProtocol protocol, const SessionHost& host,
                      const GreetingStep& greeting, ConnectionGuard* session, ServerTarget* target);

// TLS on an established connection for target (a tls:// name at once, a
// starttls:// one after the protocol's upgrade reply).  Used result codes:
// kOpenOk, kOpenLost (the connection failed during the handshake),
// kOpenConnectFailed (the certificate or the handshake failed; the status
// text said why).
int StartSessionTls(Connection* connection, const ServerTarget& target);

}  // namespace rz
