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
#include "net/server_session.h"
#include "pop3/message_identity.h"
#include "rivezode.h"

namespace rz {

// A multi-step command was refused because another one runs on the
// connection; every family below may return it.
constexpr int kPop3Busy = 255;

// Session codes of Pop3Open: the opening codes of server_session.h (with
// the SOCKS codes 105 to 108 and 199) and the login's own.
enum Pop3SessionCode : int {
    kSessionOk = kOpenOk,
    kSessionSocket = kOpenNoSocket,
    kSessionHostUnknown = kOpenHostUnknown,
    kSessionServiceUnknown = kOpenServiceUnknown,
    kSessionConnectFailed = kOpenConnectFailed,
    kSessionNotReady = kOpenNotReady,
    kSessionLoginRefused = 7,
    kSessionLost = kOpenLost,
    kSessionNoApop = 11,
    // The login the settings ask for cannot happen with this server: it
    // does not announce the SASL mechanism, or the session has no TLS and
    // the settings do not allow a plain login (pop3_auth.h).
    kSessionNoMechanism = kSessionNoApop,
};

// Results of Pop3Quit.
enum Pop3QuitCode : int {
    kQuitConfirmed = 0,
    kQuitUnconfirmed = 1,  // a negative reply, none, or no connection
};

// Results of the listing commands (STAT, LIST, UIDL, CAPA).  A connection
// failure gives the socket error when it is fatal (above 10000, see
// IsFatalSocketError), else the value each operation names.
enum Pop3ListingCode : int {
    kListingOk = 0,
    kListingRefused = 1,        // a negative reply (UIDL, CAPA: not offered)
    kListingOtherNumber = 2,    // Pop3UidlOne: the reply is about another message
    kListingFailed = kPop3Busy, // the connection failed without a fatal socket error
};

// Results of the one-line commands (LIST n, DELE and the pipelined
// halves).
enum Pop3CommandCode : int {
    kCommandOk = 0,
    kCommandSendFailed = 1,
    kCommandNoReply = 2,
    kCommandRefused = 3,        // a negative reply
    kCommandBusy = kPop3Busy,
};

// Results of the commands that bring a message or a head into a file or
// into memory (RETR, TOP).
enum Pop3TransferCode : int {
    kTransferOk = 0,
    kTransferLost = 1,          // connection lost or interrupted
    kTransferRefused = 2,       // a negative reply (to LIST n or to RETR / TOP)
    kTransferFileFailed = 3,    // the file could not be created or written (the text was read to its end)
    kTransferNoMemory = 4,
    kTransferBusy = kPop3Busy,
};

// Results of reading a message's head (Pop3GetIdentity and its pipelined
// half): the transfer codes, and the identity-reading codes of
// message_identity.h for a head that arrived (kInfoNoMemory is
// kTransferNoMemory; kInfoNoHead, 5, the head has no header lines).
enum Pop3HeadCode : int {
    kHeadOk = kTransferOk,
    kHeadLost = kTransferLost,              // LIST or TOP failed on the connection
    kHeadRefused = kTransferRefused,        // LIST or TOP refused
    kHeadFileFailed = kTransferFileFailed,  // the temporary file could not be made or read
    kHeadNoMemory = kTransferNoMemory,
    kHeadNoHeaderLines = kInfoNoHead,
    kHeadBusy = kPop3Busy,
};

// server: a name or dotted address, optionally ":port" (else "pop3" or 110).
// "tls://" before it: TLS from the first byte (port 995 by default);
// "starttls://": STLS after the greeting (RFC 2595) and the login inside
// TLS; a server that refuses STLS gives kSessionNotReady, a certificate or
// handshake failure kSessionConnectFailed, a connection lost during the
// handshake kSessionLost (server_target.h, tls_session.h).
// The login is USER/PASS, or APOP with useApop, unless the settings
// section of server (or a login handed over for it, server_target.h) says
// auth: apop, or a SASL mechanism (plain, xoauth2, oauthbearer) with
// password as its secret (pop3_auth.h).
// On failure the connection is already destroyed.  Used result codes:
// Pop3SessionCode and the SOCKS codes of OpenCode.
int Pop3Open(ConnHandle* handle, const char* server, const char* user, const char* password, int useApop,
             RiveZodeHostWindow* hostWindow, void* hostInstance, uint32_t statusMessage);
// Used result codes: Pop3QuitCode.
int Pop3Quit(ConnHandle handle);

// Used result codes (Pop3ListingCode): kListingOk; kListingRefused; the
// socket error when fatal (else kListingOk, count 0).
int Pop3Stat(ConnHandle handle, uint32_t* count, uint32_t* size);
// Used result codes (Pop3CommandCode): kCommandOk, kCommandSendFailed,
// kCommandNoReply, kCommandRefused; the guarded form also kCommandBusy (and
// kCommandSendFailed for a handle without a connection).
int Pop3ListOne(Connection* connection, uint32_t number, uint32_t* size);
int Pop3ListOneGuarded(ConnHandle handle, uint32_t number, uint32_t* size);
// Fills number and size of at most capacity entries.  Used result codes
// (Pop3ListingCode): kListingOk; kListingRefused; the fatal socket error,
// else kListingFailed (also busy, or no connection).
int Pop3ListAll(ConnHandle handle, POP3MessageEntry* entries, uint32_t capacity);
// text holds at least 512 bytes (empty when the server's id is not a valid
// unique id).  Used result codes (Pop3ListingCode): kListingOk;
// kListingRefused (also no connection); kListingOtherNumber; the socket
// error when fatal.
int Pop3UidlOne(ConnHandle handle, uint32_t number, char* text);
// Fills uidl (TrackedMalloc'd copies) of at most capacity entries, each line
// "n uid" into entry n (when LIST gave that entry number n or none); an id
// that is not a valid unique id (uidl.h) leaves that entry without one.
// Used result codes (Pop3ListingCode): kListingOk; kListingRefused (the
// server refused UIDL); the socket error, or kListingFailed when there is
// none.
int Pop3UidlAll(ConnHandle handle, POP3MessageEntry* entries, uint32_t capacity);
// Used result codes: Pop3TransferCode but kTransferNoMemory.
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

// Used result codes: Pop3TransferCode.
int Pop3Top(ConnHandle handle, uint32_t number, const char* fileName);
// Used result codes: Pop3CommandCode.
int Pop3Delete(ConnHandle handle, uint32_t number);

// CAPA (RFC 2449).  Used result codes (Pop3ListingCode): kListingOk with
// *pipelining set when the server lists the PIPELINING capability;
// kListingRefused the server refused CAPA (it predates it), or the
// connection failed without a fatal socket error; the fatal socket error.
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
// Used result codes of the sending halves (Pop3CommandCode): kCommandOk,
// kCommandSendFailed, kCommandBusy; Pop3ReceiveRetrieve as Pop3Retrieve,
// Pop3ReceiveDelete kCommandOk, kCommandNoReply, kCommandRefused,
// kCommandBusy.
int Pop3SendRetrieve(ConnHandle handle, uint32_t number);
int Pop3ReceiveRetrieve(ConnHandle handle, uint32_t number, const char* fileName, bool reportProgress);
// The same into a reserved file (as Pop3RetrieveReserved).
int Pop3ReceiveRetrieveReserved(ConnHandle handle, uint32_t number, ReservedMessageFile* file,
                                bool reportProgress);
int Pop3SendDelete(ConnHandle handle, uint32_t number);
int Pop3ReceiveDelete(ConnHandle handle, uint32_t number);
// The head of a message the same way: "LIST n" and "TOP n 0" in one write,
// later the replies, with the results and outputs of Pop3GetIdentity.
int Pop3SendIdentity(ConnHandle handle, uint32_t number);  // as Pop3SendRetrieve
int Pop3ReceiveIdentity(ConnHandle handle, uint32_t number, char** from, char** subject, uint32_t* size,
                        uint32_t* date, char** identity);

// The head of message number read with TOP, in memory (through a
// temporary "ppi" file only when it is longer than kHeadCaptureMax): from,
// subject and identity TrackedMalloc'd (null on failure), size from LIST,
// date packed.  Used result codes: Pop3HeadCode.
int Pop3GetIdentity(ConnHandle handle, uint32_t number, char** from, char** subject, uint32_t* size,
                    uint32_t* date, char** identity);
// A head read by Pop3GetIdentity or Pop3ReceiveIdentity: it owns its texts
// (null when absent) and releases them with itself unless they are taken.
struct Pop3Head {
    char* from = nullptr;
    char* subject = nullptr;
    char* identity = nullptr;
    uint32_t size = 0;
    uint32_t date = 0;
    Pop3Head() = default;
    ~Pop3Head() { Clear(); }
    Pop3Head(const Pop3Head&) = delete;
    Pop3Head& operator=(const Pop3Head&) = delete;
    // Releases the texts; every field empty again.
    void Clear();
    // The text for the caller to own (the head holds it no longer).
    static char* Take(char** text) {
        char* t = *text;
        *text = nullptr;
        return t;
    }
};
// The same reads into head (its earlier texts are released first).
int Pop3GetIdentity(ConnHandle handle, uint32_t number, Pop3Head* head);
int Pop3ReceiveIdentity(ConnHandle handle, uint32_t number, Pop3Head* head);

// Identity (withDetails: also from, subject and date) of entries 1..count.
// Used result codes: Pop3HeadCode (the first failing Pop3GetIdentity
// result).
int Pop3FillIdentities(ConnHandle handle, POP3MessageEntry* entries, uint32_t count, bool withDetails);

// The APOP response: MD5 of timestamp followed by secret, 32 lower-case hex
// digits and a NUL.
void ApopDigest(const char* timestamp, const char* secret, char hex[33]);

}  // namespace rz
