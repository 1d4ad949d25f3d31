// pop3_client.h - a POP3 client (RFC 1939 with UIDL, TOP and APOP) over one
// connection of the connection manager.
//
// Pop3Open connects, reads the greeting and logs in (USER/PASS or APOP, no
// fallback between them); Pop3Quit ends the session and always destroys the
// connection.  The other operations are one command each.  A reply is
// positive when it starts "+OK", negative when it starts "-ERR" (any case).
// Multi-step commands (LIST, RETR, DELE, TOP) refuse to start while another
// one runs on the connection (result kPop3Busy, 255).  Messages are written
// with CR LF line ends (as a text-mode file has them on disk), in large
// blocks, with the dot-stuffing removed; a
// line longer than the line buffer is stored in pieces, of which only the
// first can be the final "." or lose a stuffed dot; a retrieval that fails
// deletes its partial file.  When the file cannot be created or written, the
// rest of the message is still read to its final line and thrown away, so
// that the session stays in step for the next command (QUIT).  Numbers of a
// reply too large for 32 bits saturate at 0xFFFFFFFF.  Connection failures
// keep the socket error in the connection's lastError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/connection.h"
#include "rivezode.h"

namespace rz {

constexpr int kPop3Busy = 255;

// Session codes of Pop3Open.
constexpr int kSessionOk = 0;
constexpr int kSessionSocket = 1;
constexpr int kSessionHostUnknown = 2;
constexpr int kSessionServiceUnknown = 3;
constexpr int kSessionConnectFailed = 5;
constexpr int kSessionNotReady = 6;
constexpr int kSessionLoginRefused = 7;
constexpr int kSessionLost = 9;
constexpr int kSessionNoApop = 11;

// server: a name or dotted address, optionally ":port" (else "pop3" or 110).
// "tls://" before it: TLS from the first byte (port 995 by default);
// "starttls://": STLS after the greeting (RFC 2595) and the login inside
// TLS; a server that refuses STLS gives kSessionNotReady, a certificate or
// handshake failure kSessionConnectFailed, a connection lost during the
// handshake kSessionLost (server_target.h, tls_session.h).
// On failure the connection is already destroyed.
int Pop3Open(ConnHandle* handle, const char* server, const char* user, const char* password, int useApop,
             RiveZodeHostWindow* hostWindow, void* hostInstance, uint32_t statusMessage);
// 0 when the server confirmed QUIT, 1 otherwise.
int Pop3Quit(ConnHandle handle);

// 0; 1 after a negative reply; the socket error when fatal (else 0, count 0).
int Pop3Stat(ConnHandle handle, uint32_t* count, uint32_t* size);
// 0; 1 sending failed; 2 no reply; 3 negative reply.
int Pop3ListOne(Connection* connection, uint32_t number, uint32_t* size);
int Pop3ListOneGuarded(ConnHandle handle, uint32_t number, uint32_t* size);
// Fills number and size of at most capacity entries.  0; 1 negative reply;
// the fatal socket error, else 255.
int Pop3ListAll(ConnHandle handle, POP3MessageEntry* entries, uint32_t capacity);
// text holds at least 512 bytes (empty when the server's id is not a valid
// unique id).  0; 1 negative reply; 2 the reply is about another number;
// the socket error when fatal.
int Pop3UidlOne(ConnHandle handle, uint32_t number, char* text);
// Fills uidl (TrackedMalloc'd copies) of at most capacity entries, each line
// "n uid" into entry n (when LIST gave that entry number n or none); an id
// that is not a valid unique id (uidl.h) leaves that entry without one.  0;
// 1 the server refused UIDL; the socket error, or 255 when there is none.
int Pop3UidlAll(ConnHandle handle, POP3MessageEntry* entries, uint32_t capacity);
// 0; 1 connection lost or interrupted; 2 refused; 3 the file could not be
// created or written (the message was read to its end); 255 busy.
int Pop3Retrieve(ConnHandle handle, uint32_t number, const char* fileName, bool reportProgress);

// A retrieval into a file whose name the caller took beforehand by
// exclusive creation, so that no file another process made meanwhile is
// ever overwritten.  handle is the file open for writing, or -1 when the
// creation failed for another reason than the name being taken (the
// retrieval then reports a file that could not be created, result 3).  From
// the call on the file belongs to the retrieval (handle is set to -1): on
// success it is complete and closed; on every failure (refused, connection
// lost or interrupted, a write failed, busy) it is closed and removed.  On
// success identity is the message's identity exactly as
// GetRfc822MessageInfo would read it from the finished file (TrackedMalloc'd,
// for the caller to release), taken from the head as it was written; null
// when it could not be taken so (a head longer than kHeadCaptureMax, a head
// without header lines, no memory): the file then has to be read.  sync:
// the complete file is flushed to stable storage before it is closed, and
// synced tells whether that succeeded (a failed flush does not fail the
// retrieval: the file is complete).
constexpr size_t kHeadCaptureMax = 64 * 1024;
struct ReservedMessageFile {
    const char* name = nullptr;
    int handle = -1;
    bool sync = false;
    char* identity = nullptr;
    bool synced = false;
};
int Pop3RetrieveReserved(ConnHandle handle, uint32_t number, ReservedMessageFile* file, bool reportProgress);

// 0; 1 connection lost; 2 refused; 3 the file could not be created or
// written; 4 no memory; 255 busy.
int Pop3Top(ConnHandle handle, uint32_t number, const char* fileName);
// 0; 1 sending failed; 2 no reply; 3 negative reply; 255 busy.
int Pop3Delete(ConnHandle handle, uint32_t number);

// CAPA (RFC 2449): 0 with *pipelining set when the server lists the
// PIPELINING capability; 1 the server refused CAPA (it predates it); the
// fatal socket error when the connection failed.
int Pop3Capabilities(ConnHandle handle, bool* pipelining);

// Pipelining, only on a server that announced it: a command goes out
// without waiting for the replies of those sent before it, and the replies
// are taken later, in the order their commands went out.  One retrieval is
// Pop3SendRetrieve ("LIST n" and "RETR n" in one write) and later
// Pop3ReceiveRetrieve, one deletion Pop3SendDelete and later
// Pop3ReceiveDelete; texts, progress and results as Pop3Retrieve and
// Pop3Delete.  Every reply is read in full whatever it says (a refused LIST
// still has its RETR reply and message read; result 2), so the replies
// stay in step with the commands.  A null fileName reads the message to its
// end and throws it away (0 when it was read).
int Pop3SendRetrieve(ConnHandle handle, uint32_t number);  // 0; 1 sending failed; 255 busy
int Pop3ReceiveRetrieve(ConnHandle handle, uint32_t number, const char* fileName, bool reportProgress);
// The same into a reserved file (as Pop3RetrieveReserved).
int Pop3ReceiveRetrieveReserved(ConnHandle handle, uint32_t number, ReservedMessageFile* file,
                                bool reportProgress);
int Pop3SendDelete(ConnHandle handle, uint32_t number);     // 0; 1 sending failed; 255 busy
int Pop3ReceiveDelete(ConnHandle handle, uint32_t number);  // 0; 2 no reply; 3 negative; 255 busy
// The head of a message the same way: "LIST n" and "TOP n 0" in one write,
// later the replies, with the results and outputs of Pop3GetIdentity.
int Pop3SendIdentity(ConnHandle handle, uint32_t number);  // 0; 1 sending failed; 255 busy
int Pop3ReceiveIdentity(ConnHandle handle, uint32_t number, char** from, char** subject, uint32_t* size,
                        uint32_t* date, char** identity);

// The head of message number read with TOP, in memory (through a
// temporary "ppi" file only when it is longer than kHeadCaptureMax): from,
// subject and identity TrackedMalloc'd (null on failure), size from LIST,
// date packed.  0; 1 LIST failed on the connection; 2 LIST refused; 255
// busy; 3 the temporary file could not be made or read; otherwise the
// Pop3Top or message-identity result.
int Pop3GetIdentity(ConnHandle handle, uint32_t number, char** from, char** subject, uint32_t* size,
                    uint32_t* date, char** identity);
// Identity (withDetails: also from, subject and date) of entries 1..count.
// 0, or the first failing Pop3GetIdentity result.
int Pop3FillIdentities(ConnHandle handle, POP3MessageEntry* entries, uint32_t count, bool withDetails);

// The APOP response: MD5 of timestamp followed by secret, 32 lower-case hex
// digits and a NUL.
void ApopDigest(const char* timestamp, const char* secret, char hex[33]);

}  // namespace rz
