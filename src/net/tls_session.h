// tls_session.h - TLS (OpenSSL) under a connection's lines and blocks.
//
// StartTls runs the client handshake on an established connection (right
// after Connect for a tls:// server, or after the protocol's STLS/STARTTLS
// reply for a starttls:// one).  From then on the connection's receive ring
// is filled with the decrypted bytes and SendAll encrypts, so ReadLine,
// ReadBlock, SendLine, the progress reports, the waiting rounds with the
// host's pump, the interruption and the idle limit all work as on a plain
// connection.  The socket stays non-blocking: an operation that needs the
// socket readable or writable first is retried after one more waiting
// round (TlsWaitBits tells the rounds which).
//
// Every byte goes through the platform's socket calls (a BIO of our own),
// so socket errors keep the module's Winsock numbering.
//
// How it fails: StartTls returns one of the kTls* codes below after
// showing a status text that says why (the certificate expired, its
// authority is unknown, it names another host, the handshake failed);
// there is never a fallback to plain text.  OpenSSL is loaded by the
// first StartTls (openssl_library.h); when it cannot be, StartTls fails
// with kTlsSetupFailed and a status text naming the library.  The server's
// certificate is verified against the system's trusted authorities, or
// against caFile / caPath when given, and must name the host (DNS name, or
// IP address for a dotted address).  A failed StartTls leaves no TLS state
// behind; the caller ends the session.
#pragma once

#include <cstddef>

#include "net/connection.h"
#include "net/server_target.h"

namespace rz {

// Results of StartTls.
enum TlsCode : int {
    kTlsOk = 0,
    kTlsSetupFailed = 1,      // no memory, no OpenSSL library, or the ca_file/ca_path could not be used
    kTlsLost = 2,             // the connection failed, was interrupted or idle too long
    kTlsHandshakeFailed = 3,  // the server's answer was not a usable TLS handshake
    kTlsUntrusted = 4,        // the certificate's authority is not trusted
    kTlsExpired = 5,          // the certificate has expired (or is not valid yet)
    kTlsNameMismatch = 6,     // the certificate names another host
    kTlsNotVerified = 7,      // the certificate failed verification otherwise
    kTlsPlainAhead = 8,       // plain text arrived after the upgrade's reply
};

struct TlsSession;

// What the certificate is checked against.  host: the server's name without
// port (a dotted address is checked as an IP address); caFile, caPath: null
// or empty for the system's store.
struct TlsOptions {
    const char* host = "";
    const char* caFile = nullptr;
    const char* caPath = nullptr;
};

// Handshake on connection c (connected, nothing unread in its ring).
// Used result codes: TlsCode.
int StartTls(Connection* c, const TlsOptions& options);
// StartTls with the host and trusted authorities of target.
int StartTlsFor(Connection* c, const ServerTarget& target);
// Sends a close_notify when the socket takes it at once and frees the
// session; nothing when the connection has none.
void EndTls(Connection* c);

// As plat::Receive and plat::Send: bytes (> 0); 0 when the peer closed
// (Receive only); -1 with the socket error set (10035 when the operation
// must wait for the socket).
long TlsReceive(TlsSession* session, void* buffer, size_t size);
long TlsSend(TlsSession* session, const void* data, size_t size);
// Decrypted bytes wait inside the session (a receive needs no socket wait).
bool TlsPending(const TlsSession* session);
// The socket condition (plat::kReadable or plat::kWritable) the last
// operation waits for, in place of the one in wanted; other bits of wanted
// stay.
int TlsWaitBits(const TlsSession* session, int wanted);
// "TLSv1.3 TLS_AES_256_GCM_SHA384": for the status line.
const char* TlsDescription(const TlsSession* session, char* buffer, size_t size);

}  // namespace rz
