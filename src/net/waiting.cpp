// waiting.cpp - waiting rounds of one second on a connection's socket.  After
// every round without an event the host's events are dispatched (so the host
// can ask for an interruption) and CheckAlive decides whether to go on.
// Over TLS a wait is for what the session needs next (it may have to write
// to read on, or read to write on).

#include "net/waiting.h"

#include "common/call_state.h"
#include "net/tls_session.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/sockets.h"

namespace rz {

namespace {

constexpr int kRoundMs = 1000;

void Stop(Connection* connection, int code) {
    connection->lastError = code;
    plat::SetSocketError(code);
}

// One wait of up to a second per round until a wanted condition holds.
// Returns the bits that held, or a negative value.
int WaitRounds(Connection* connection, int socket, int wanted) {
    for (;;) {
        int bits = plat::WaitSocket(socket, wanted, kRoundMs);
        if (bits < 0) {
            connection->lastError = plat::SocketError();
            return bits;
        }
        if (bits != 0) return bits;
        plat::HostPump(connection->hostWindow);
        if (!CheckAlive(connection, 1)) return -1;
    }
}

}  // namespace

int CheckAlive(Connection* connection, int useIdleLimit) {
    if (InterruptionFlag) {
        Stop(connection, kErrAborted);
        return 0;
    }
    if (!useIdleLimit) return 1;
    uint32_t now = plat::TickCount();
    if (connection->lastActivity == 0) connection->lastActivity = now;
    if (connection->lastActivity > now) {
        // The tick counter wrapped around: start measuring again.
        connection->lastActivity = 0;
        return 1;
    }
    if (now - connection->lastActivity > kIdleLimitMs) {
        Stop(connection, kErrTimedOut);
        return 0;
    }
    return 1;
}

int WaitReadable(Connection* connection) {
    if (connection == nullptr || connection->socket < 0) return -1;
    if (IsFatalSocketError(connection->lastError)) return -1;
    int wanted = plat::kReadable | plat::kException;
    if (connection->tls != nullptr) {
        // Decrypted bytes already inside the session need no wait; TLS may
        // have to write before it can read on.
        if (TlsPending(connection->tls)) return 1;
        wanted = TlsWaitBits(connection->tls, wanted);
    }
    int bits = WaitRounds(connection, connection->socket, wanted);
    if (bits < 0) return bits;
    if (bits & (plat::kReadable | plat::kWritable)) {
        connection->lastActivity = plat::TickCount();
        return 1;
    }
    return -1;  // urgent data: an exception
}

int WaitWritable(Connection* connection) {
    if (connection == nullptr || connection->socket < 0) return -1;
    if (IsFatalSocketError(connection->lastError)) return -1;
    int wanted = plat::kWritable;
    if (connection->tls != nullptr) wanted = TlsWaitBits(connection->tls, wanted);
    int bits = WaitRounds(connection, connection->socket, wanted);
    if (bits < 0) return bits;
    connection->lastActivity = plat::TickCount();
    return 1;
}

int WaitConnected(Connection* connection, int socket) {
    if (connection == nullptr || socket < 0) return -1;
    int bits = WaitRounds(connection, socket, plat::kWritable | plat::kException);
    if (bits < 0) return bits;
    // The attempt is over; its outcome is the socket's pending error.
    int outcome = plat::ConnectOutcome(socket);
    if (outcome != 0) {
        connection->lastError = outcome;
        return -1;
    }
    connection->lastActivity = plat::TickCount();
    return 1;
}

}  // namespace rz
