// connection.h - the module's TCP connections: a table of 100 slots addressed
// by a small handle, connecting by name or address (directly or through the
// SOCKS server), line and block input through a receive ring, buffer and line
// output, one-second waiting rounds with the interruption flag and a ten-minute
// idle limit, status texts to the host and readable error texts.  Every round
// of a lookup or of a network wait dispatches the host's events (its pump), so
// the host can ask for an interruption, which ends the wait in that round.
//
// Failures are small result codes; the socket error behind them is kept in the
// record's lastError in the Winsock numbering (10000 and up, 11001 to 11004 for
// name lookups, 10101 after the peer closed, codes up to 10000 are C library
// error numbers).  All operations run on the host's calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rivezode.h"

namespace plat {
struct LookupChannel;  // completes a connection's asynchronous lookups
}

namespace rz {

struct TlsSession;  // tls_session.h: the TLS under the lines and blocks

using ConnHandle = uint16_t;

constexpr int kConnectionSlots = 100;
constexpr uint32_t kIdleLimitMs = 600000;     // ten minutes without a sign of life
constexpr uint32_t kResolveAddress = 0xFFFFFFFFu;  // Connect: resolve host (0 too)

// Connect codes: the results of Connect (and of the SOCKS step inside it).
enum ConnectCode : int {
    kConnectOk = 0,
    kConnectNoSocket = 1,          // no record, or no socket
    kConnectHostUnknown = 2,       // lastError tells why
    kConnectServiceUnknown = 3,    // and defaultPort was 0
    kConnectFailed = 5,            // also: SOCKS server rejected (91)
    kConnectSocksUnreachable = 105,
    kConnectSocksBroken = 106,     // request or reply failed
    kConnectSocksNoIdentd = 107,   // reply 92
    kConnectSocksOtherId = 108,    // reply 93
    kConnectSocksUnknown = 199,    // any other reply code
};

// Results of CreateHiddenWindow.
enum HiddenWindowCode : int {
    kHiddenWindowOk = 0,
    kHiddenWindowNotCreated = -1,
    kHiddenWindowFirstUndone = -2,  // not created, and the first use in the process undone
};

// Winsock codes the layer sets itself.
constexpr int kErrWouldBlock = 10035;
constexpr int kErrAborted = 10053;       // interrupted by the host
constexpr int kErrTimedOut = 10060;      // idle limit
constexpr int kErrRefused = 10061;
constexpr int kErrDisconnected = 10101;  // orderly close by the peer
constexpr int kErrHostNotFound = 11001;
constexpr int kErrTryAgain = 11002;
constexpr int kErrNoRecovery = 11003;
constexpr int kErrNoData = 11004;

// One connection; zero-filled on creation.
struct Connection {
    int socket;                    // -1 until a socket is attached
    int32_t lastError;             // last socket error seen (Winsock numbering; 0 none)
    char hostName[256];            // the name Connect was given (copied on success)
    uint16_t connected;            // 1 once established
    uint32_t connectTime;          // calendar seconds of establishment
    char serviceName[272];         // the service Connect was given
    uint32_t ringSize;             // receive ring size in bytes
    void* ringMemory;              // the ring's allocation
    uint8_t* ring;                 // the ring's bytes (null: never read from)
    uint32_t ringHead;             // next byte to deliver
    uint32_t ringTail;             // where the next received byte goes
    int32_t skipLeadingLF;         // the last line ended with CR at the end of the data
    int32_t busy;                  // a multi-step protocol command is running
    int32_t loggedIn;              // the protocol session is established
    int32_t lookupDone;            // the lookup in progress completed successfully
    uint8_t lookupBuffer[1024];    // result of the last lookup (address or port)
    ConnHandle handle;             // the slot number
    void* hostInstance;            // accepted, not used
    plat::LookupChannel* hiddenWindow;  // completes the lookups; null when none
    RiveZodeHostWindow* hostWindow;     // status and progress target (null: silent)
    uint32_t statusMessage;
    char userName[41];             // the POP3 account after a successful login
    int32_t ringFull;              // the last receive found no room in the ring
    uint32_t bytesReceived;
    uint32_t bytesSent;
    uint32_t lastActivity;         // tick of the last sign of life; 0 = not yet set
    TlsSession* tls;               // null: plain; else every byte goes through TLS
};

// Library load and unload.  StartSockets returns SocketsAvailable (1 when the
// socket layer is usable).  StopSockets destroys every connection still in
// the table with a 1000 ms grace wait, then stops the socket layer.
int StartSockets();
void StopSockets();

// Lowest free slot; null when all 100 are taken (or memory ran out).
Connection* CreateConnection(RiveZodeHostWindow* hostWindow, void* hostInstance,
                             uint32_t statusMessage);
// The connection of a slot, null for an empty slot or a handle out of range.
Connection* ConnectionOf(ConnHandle handle);
// Prepares what completes the connection's lookups.  Used result codes:
// HiddenWindowCode.
int CreateHiddenWindow(Connection* connection);
// host may end in ":port" (decimal), which then replaces service.  address:
// IPv4 in network order, 0 or kResolveAddress to resolve host.  service: a
// decimal port or a service name; defaultPort (host order) when the service
// is unknown.  window: where the lookups complete, normally the connection's
// hiddenWindow (null: that one).  Used result codes: ConnectCode.
int Connect(Connection* connection, const char* host, uint32_t address, const char* service,
            uint16_t defaultPort, plat::LookupChannel* window);
// Closes and frees the slot's connection (nothing for an empty slot); sleeps
// waitMs after closing a socket.  Returns 0.
int DestroyConnection(ConnHandle handle, uint32_t waitMs);

// 1: a line (terminator removed, NUL-terminated) is in buffer; 0: failed,
// interrupted or idle too long (lastError says which).
int ReadLine(Connection* connection, char* buffer, int size);
// Bytes stored (1..size) or -1.
int ReadBlock(Connection* connection, void* buffer, int size);
// length when all went out, 0 when waiting for room failed, -1 on a socket error.
int SendAll(Connection* connection, const void* data, int length);
// 1 when text and CR LF went out completely, else 0.
int SendLine(Connection* connection, const char* text, int length);

// Status text (Windows-1250, at most 8191 bytes) to the connection's host
// window; nothing while interrupted, without a window or without a connection.
void ReportConnStatus(Connection* connection, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// wParam 0 with lParam = percentage 0..100.
void ReportProgress(Connection* connection, uint32_t wParam, intptr_t lParam);
// "Chyba: %s" with the text of lastError when that is fatal.
void ReportConnError(Connection* connection);
// For a Connect result other than kConnectOk: its status text (server as the
// host named it, service the protocol's service name) and the result a
// protocol client gives for it: the same number for the connect codes above,
// kConnectNotReady for any other (the opening codes of server_session.h).
constexpr int kConnectNotReady = 6;
int ReportConnectFailure(Connection* connection, int connected, const char* server, const char* service);
// Readable text of code into buffer (at least 256 bytes); returns buffer.
char* ErrorText(char* buffer, int code);
// 1 when 10000 < code < 11001 and code != 10035.
int IsFatalSocketError(int code);
// The thread's last socket error (what the socket layer reported last).
int LastSocketError();
// The machine's name for greetings, computed once; "localhost" at worst.
const char* LocalHostName();

}  // namespace rz
