// smtp_client.h - an SMTP client (RFC 5321) over one connection of the
// connection manager.
//
// SmtpOpenSession connects, reads the greeting (220) and sends EHLO, or HELO
// when the server refuses EHLO with a 5xx reply (a server from before
// ESMTP); on any failure the connection is already destroyed, and a server
// that refused the greeting, the introduction or the login got QUIT first.
// SmtpSendMessage runs one transaction: MAIL FROM (with SIZE=, RFC 1870, and
// BODY=8BITMIME for a text with 8-bit bytes, RFC 6152, when the server
// announced them), one RCPT TO per pending recipient, DATA (the three sent
// together and their replies read in order when the server announced
// PIPELINING, RFC 2920), the
// prepared text dot-stuffed and with CR LF line ends whatever the file had,
// the final dot.  A refused recipient does not stop the transaction; its
// entry records the outcome, the reply code and line, the server and the
// time.  Every line of the text goes out whole, however long.  SmtpReset
// sends RSET and SmtpCloseSession QUIT; a failure of either destroys the
// connection, after which every operation on the handle finds no session.
// A reply is positive when its first line's code is 2xx; a reply line
// longer than the reply buffer is cut, and the rest of it is read and
// dropped so that it is never taken for the next reply.  Status texts
// (Windows-1250) go to the connection's host window; the server's own
// reply line is shown at every refusal.
//
// TLS and login (server_target.h): a tls:// server is spoken to over TLS
// from the first byte; for a starttls:// one the greeting is followed by
// EHLO, STARTTLS (RFC 3207; not offered or refused: kSmtpOpenNotReady) and
// EHLO again inside TLS.  With a login in the server's settings section the
// introduction is EHLO and AUTH PLAIN, or LOGIN when the server offers only
// that (RFC 4954), and only over TLS unless the section has
// allow_plain_auth = yes; a login that cannot or may not happen, or that
// the server refuses, is kSmtpOpenHeloRefused.  A certificate or handshake
// failure is kSmtpOpenConnectFailed, a connection lost during the handshake
// kSmtpOpenLost.  A name without a scheme, section or login gets exactly the
// HELO session above.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "net/connection.h"
#include "net/server_session.h"
#include "rivezode.h"
#include "store/store_file.h"

namespace rz {

constexpr int kSmtpReplySize = 512;  // each line of a reply

// Results of SmtpOpenSession (10 is added by the send entry point): the
// opening codes of server_session.h and the introduction's own.
enum SmtpOpenCode : int {
    kSmtpOpenOk = kOpenOk,
    kSmtpOpenSocket = kOpenNoSocket,                   // no connection record or socket
    kSmtpOpenHostUnknown = kOpenHostUnknown,
    kSmtpOpenServiceUnknown = kOpenServiceUnknown,
    kSmtpOpenConnectFailed = kOpenConnectFailed,
    kSmtpOpenNotReady = kOpenNotReady,                 // greeting not 220, or another connect failure
    kSmtpOpenHeloRefused = 8,
    kSmtpOpenLost = kOpenLost,                         // sending or receiving failed in greeting or HELO
    kSmtpOpenSocksUnreachable = kOpenSocksUnreachable,  // 105
    kSmtpOpenSocksBroken = kOpenSocksBroken,            // 106
    kSmtpOpenSocksNoIdentd = kOpenSocksNoIdentd,        // 107
    kSmtpOpenSocksOtherId = kOpenSocksOtherId,          // 108
    kSmtpOpenSocksUnknown = kOpenSocksUnknown,          // 199
};

// Results of SmtpSendMessage, SmtpReset and SmtpCloseSession.
enum SmtpSendCode : int {
    kSmtpSent = 0,             // accepted for at least one recipient
    kSmtpDone = 0,             // SmtpReset, SmtpCloseSession: done (also for a handle without a connection)
    kSmtpNoFile = 1,           // the prepared file could not be opened
    // For 2, 4 and 5 the list records the refusing reply (refusalCode and
    // the rest); the entries are left as they are.
    kSmtpSenderRefused = 2,    // MAIL FROM refused (a reset followed)
    kSmtpRefused = 3,          // every recipient refused (reset), or the text refused with 5xx;
                               // the entries' outcomes tell a refusal for now from one for good
    kSmtpDataRefused = 4,      // DATA not answered with 354
    kSmtpTextDeferred = 5,     // the text refused with a reply other than 2xx and 5xx
    kSmtpSocketError = 6,      // sending or receiving failed (SmtpReset, SmtpCloseSession: connection destroyed)
    kSmtpNoSession = 0xFFFF,   // no SMTP session open on the handle
};

// Outcome of a recipient.
enum SmtpOutcome : int32_t {
    kSmtpAccepted = 0,
    kSmtpDeferred = -1,        // refused with 4xx
    kSmtpRejected = -2,        // refused otherwise
};

struct SmtpRecipientList;

// One recipient of a message, in the order of the message's address file.
struct SmtpRecipient {
    std::string address;          // bare addr-spec for RCPT TO
    int32_t outcome = kSmtpAccepted;
    int32_t replyCode = 0;        // code of the refusing reply
    uint32_t pending = 0;         // only pending entries are offered to the server
    SmtpRecipientList* subList = nullptr;  // owned; the outgoing side never fills it
    std::string replyText;        // the refusing reply line
    std::string server;           // the server that refused
    time_t failureTime = 0;       // seconds since 1970 of the refusal
    SmtpRecipient* next = nullptr;
};

// Owns a singly linked list of recipients (and their sub-lists); released
// entry by entry, without recursion along the list.
struct SmtpRecipientList {
    SmtpRecipient* head = nullptr;
    SmtpRecipient* tail = nullptr;
    // The reply that refused the whole transaction (MAIL FROM, DATA, or
    // the text with a reply other than 2xx and 5xx), until Clear; code 0
    // when none did.
    int32_t refusalCode = 0;
    std::string refusalText;
    std::string refusalServer;

    SmtpRecipientList() = default;
    ~SmtpRecipientList() { Clear(); }
    SmtpRecipientList(const SmtpRecipientList&) = delete;
    SmtpRecipientList& operator=(const SmtpRecipientList&) = delete;

    SmtpRecipient* Append(std::string address);
    void Clear();
    int Count() const;
    // Some pending entry was refused only for now (4xx): a later attempt
    // may still reach it.
    bool AnyDeferred() const;
};

// The first and last line of a reply and the first line's code.
struct SmtpReply {
    char first[kSmtpReplySize];
    char last[kSmtpReplySize];
    int Code() const;
    bool Positive() const { return Code() / 100 == 2; }
};

// server: a name or dotted address, optionally ":port" (else "smtp" or 25).
// useEhlo is kept for the callers' sake: EHLO is always tried first, and
// HELO follows only when the server refuses EHLO with a 5xx reply.  Used
// result codes: SmtpOpenCode.
int SmtpOpenSession(ConnHandle* handle, const char* serverName, RiveZodeHostWindow* hostWindow,
                    void* hostInstance, uint32_t statusMessage, bool useEhlo);
// storeCipher: fileName is a store file read with these keys and mode (the
// message's); null: a plain binary file.  Used result codes: SmtpSendCode
// but kSmtpDone.
int SmtpSendMessage(ConnHandle handle, const char* sender, SmtpRecipientList* recipients,
                    const char* fileName, const StoreCipher* storeCipher, bool reportProgress);
// Used result codes: kSmtpDone, kSmtpNoSession, kSmtpSocketError.
int SmtpReset(ConnHandle handle);
int SmtpCloseSession(ConnHandle handle);
// Destroys the session's connection without a word to the server (after a
// socket failure, when QUIT cannot be answered any more).
void SmtpDropSession(ConnHandle handle);
// True when the handle names a connection with an open SMTP session.
bool SmtpSessionOpen(ConnHandle handle);

// Reads one reply (continuation lines "nnn-" up to the line "nnn "); false
// when a line could not be read.
bool SmtpReadReply(Connection* connection, SmtpReply* reply);

// done * 100 / total in 32-bit arithmetic, clamped to 0..100; 100 for total 0.
int SendPercent(uint32_t done, uint32_t total);

}  // namespace rz
