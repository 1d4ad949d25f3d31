// smtp_client.cpp - the SMTP commands (see smtp_client.h).
//
// Each operation reads like the protocol: send the command line, read the
// reply, act on its code.  The message text is read from the prepared file
// in pieces of at most one line buffer and sent through an output buffer
// that goes out in large writes; a piece that does not end its line is
// followed by the rest of the line, so long lines reach the server intact,
// and every line ends with CR LF on the wire whether the file had CR LF, LF
// or CR.
#include "outgoing/smtp_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/secret_source.h"
#include "common/settings_file.h"
#include "common/text.h"
#include "mime/buffered_file.h"
#include "net/connection_guard.h"
#include "net/oauth2_token.h"
#include "net/sasl.h"
#include "net/server_session.h"
#include "net/server_target.h"
#include "outgoing/smtp_auth.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/store_file.h"

namespace rz {

namespace {

// Reply lines in one reply beyond which the server is taken as broken: a
// reply that never ends would hold the session for ever.
constexpr int kMaxReplyLines = 1000;
// What the transfer collects before each send to the connection.
constexpr int kOutputBlock = 65536;

bool SendCommand(Connection* c, const char* text) {
    return SendLine(c, text, static_cast<int>(std::strlen(text))) == 1;
}

// Whether the line ReadLine just delivered was cut at the buffer's size
// rather than ended by its line end: the connection then stopped right after
// a character of the line instead of after CR or LF.
bool LineWasCut(const Connection* c, const char* line, int lineSize) {
    if (std::strlen(line) + 1 < static_cast<size_t>(lineSize)) {
        // A cut at a blank leaves a shorter line; the ring then holds the
        // blank at its head.
        if (c->ring == nullptr || c->ringSize == 0 || c->ringHead == c->ringTail) return false;
        uint32_t before = c->ringHead == 0 ? c->ringSize - 1 : c->ringHead - 1;
        uint8_t next = c->ring[c->ringHead];
        return (next == ' ' || next == '\t') && c->ring[before] != '\r' && c->ring[before] != '\n';
    }
    if (c->ring == nullptr || c->ringSize == 0 || c->skipLeadingLF) return false;
    uint32_t before = c->ringHead == 0 ? c->ringSize - 1 : c->ringHead - 1;
    return c->ring[before] != '\r' && c->ring[before] != '\n';
}

// One whole reply line into buffer: what does not fit is read and dropped.
bool ReadReplyLine(Connection* c, char* buffer, int size) {
    if (ReadLine(c, buffer, size) != 1) return false;
    char rest[kSmtpReplySize];
    bool cut = LineWasCut(c, buffer, size);
    for (int pieces = 0; cut; ++pieces) {
        if (pieces > kMaxReplyLines || ReadLine(c, rest, sizeof rest) != 1) return false;
        cut = LineWasCut(c, rest, sizeof rest);
    }
    return true;
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// The refusal of a recipient kept in its entry.
void RecordRefusal(SmtpRecipient* r, const Connection* c, const SmtpReply& reply) {
    r->replyCode = reply.Code();
    r->replyText = reply.first;
    r->server = c->hostName;
    r->failureTime = plat::Now();
    r->outcome = reply.Code() / 100 == 4 ? kSmtpDeferred : kSmtpRejected;
}

// A recipient whose address holds a line break: never sent (it would end
// the command early and smuggle in another one), refused for good.
void RefuseLineBreak(SmtpRecipient* r, const Connection* c) {
    r->replyCode = 0;
    r->replyText = "RCPT TO: <address with a line break>";
    r->server = c->hostName;
    r->failureTime = plat::Now();
    r->outcome = kSmtpRejected;
}

// The reply that refused the whole transaction (MAIL FROM, DATA, the text),
// kept in the list: the caller tells a refusal for now from one for good by
// it, and names it.
void RefuseTransaction(SmtpRecipientList* recipients, const Connection* c, const SmtpReply& reply) {
    if (recipients == nullptr) return;
    recipients->refusalCode = reply.Code();
    recipients->refusalText = reply.first;
    recipients->refusalServer = c->hostName;
}

// "WSASocketError: %s" with the text of the connection's last socket error.
void ReportSocketError(Connection* c) {
    char error[256];
    ReportConnStatus(c, "WSASocketError: %s", ErrorText(error, c->lastError));
}

// Sends a command and reads its reply; false when either failed.
bool Exchange(Connection* c, const char* command, SmtpReply* reply) {
    return SendCommand(c, command) && SmtpReadReply(c, reply);
}

// The prepared text as the transfer reads it: a store file or a plain file.
class PreparedFile {
public:
    // storeCipher: the store file's keys and mode; null for a plain file.
    PreparedFile(const char* name, const StoreCipher* storeCipher) : store_(storeCipher != nullptr) {
        if (store_) {
            storeFile_ = StoreFile(*storeCipher, name, plat::kRdOnly | plat::kBinary);
        } else {
            plainFile_ = TrackedFile(name, plat::kRdOnly | plat::kBinary);
        }
        ReaderInit(&reader_, store_ ? 1 : 0);
    }
    bool ok() const { return store_ ? storeFile_.ok() : plainFile_.valid(); }
    long Length() const {
        long n = store_ ? StoreFileLength(storeFile_.get()) : plat::Length(plainFile_.get());
        return n < 0 ? 0 : n;
    }
    // One piece of a line (at most kLineMax characters); false at the end.
    bool Piece(char* buffer, bool* ended) {
        return ReaderReadLinePiece(handle(), buffer, &reader_, kLineMax, ended) == 1;
    }
    bool failed() const { return reader_.error != 0; }
    // Back to the first byte, the reader as new (its error forgotten);
    // false when the file cannot be positioned.
    bool Rewind() {
        long at = store_ ? SeekStoreFile(storeFile_.get(), 0) : plat::Seek(plainFile_.get(), 0, SEEK_SET);
        if (at != 0) return false;
        ReaderInitAt(&reader_, store_ ? 1 : 0, 0);
        return true;
    }

private:
    int handle() const { return store_ ? storeFile_.get() : plainFile_.get(); }
    bool store_;
    StoreFile storeFile_;
    TrackedFile plainFile_;
    BufferedFile reader_;
};

// Collects the wire form of the text and sends it in large blocks.
class Output {
public:
    explicit Output(Connection* c) : c_(c), block_(kOutputBlock) {}
    bool ok() const { return block_.valid(); }
    bool Put(const char* data, size_t length) {
        while (length > 0) {
            size_t room = kOutputBlock - used_;
            size_t take = length < room ? length : room;
            std::memcpy(block_.get() + used_, data, take);
            used_ += take;
            data += take;
            length -= take;
            if (used_ == kOutputBlock && !Flush()) return false;
        }
        return true;
    }
    bool Flush() {
        if (used_ == 0) return true;
        int length = static_cast<int>(used_);
        used_ = 0;
        return SendAll(c_, block_.get(), length) == length;
    }

private:
    Connection* c_;
    TrackedMemory block_;
    size_t used_ = 0;
};

// Drops each backspace (8) and the character before it, within the piece.
size_t ApplyBackspaces(char* text, size_t length) {
    if (std::memchr(text, 8, length) == nullptr) return length;
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == 8) {
            if (out > 0) --out;
        } else {
            text[out++] = text[i];
        }
    }
    return out;
}

enum class Transfer { kDone, kSendFailed, kReadFailed };

// Sends the text of file, line by line, dot-stuffed and with CR LF line
// ends, and the final dot.  kSendFailed: the connection's lastError tells
// why.  kReadFailed: the file could not be read to its end (or no memory);
// nothing that would end the text has been sent.
Transfer TransferText(Connection* c, PreparedFile* file, uint32_t size, bool reportProgress) {
    Output out(c);
    TrackedMemory pieceMemory(kLineMax + 1);
    if (!out.ok() || !pieceMemory.valid()) return Transfer::kReadFailed;
    char* piece = pieceMemory.get();
    uint32_t sent = 0;
    int lastPercent = -1;
    bool atLineStart = true;
    bool ended = true;
    while (file->Piece(piece, &ended)) {
        size_t length = ApplyBackspaces(piece, std::strlen(piece));
        if (atLineStart && length > 0 && piece[0] == '.' && !out.Put(".", 1)) return Transfer::kSendFailed;
        if (!out.Put(piece, length)) return Transfer::kSendFailed;
        if (ended && !out.Put("\r\n", 2)) return Transfer::kSendFailed;
        atLineStart = ended;
        sent += static_cast<uint32_t>(length);
        int percent = SendPercent(sent, size);
        if (reportProgress && percent != lastPercent) {
            // Counted as the text is handed on: at most one output block
            // ahead of the wire.
            ReportProgress(c, RIVEZODE_STATUS_PERCENT, percent);
            lastPercent = percent;
        }
    }
    if (file->failed()) return Transfer::kReadFailed;
    // A last line cut at the end of the file still gets its line end.
    if (!atLineStart && !out.Put("\r\n", 2)) return Transfer::kSendFailed;
    return out.Put(".\r\n", 3) && out.Flush() ? Transfer::kDone : Transfer::kSendFailed;
}

// What an EHLO reply announced (RFC 3207 STARTTLS, RFC 4954 AUTH).
struct Extensions {
    bool starttls = false;
    bool authPlain = false;
    bool authLogin = false;
    bool authXoauth2 = false;
    bool authOauthbearer = false;
    bool pipelining = false;   // RFC 2920
    bool size = false;         // RFC 1870
    bool eightBitMime = false; // RFC 6152
};

// What the server of each open session announced, by connection handle:
// the transactions shape their commands by it.  A session opened with HELO
// (or whose server answered EHLO with a bare 250) has none.
// A session belongs to the call that opened it, and so does what its server
// announced (the call's slot); outside a call a session has none.
std::mutex sessionsLock;
struct SessionExtensions {
    std::map<ConnHandle, Extensions> byHandle;
};

void RememberExtensions(ConnHandle handle, const Extensions& e) {
    std::lock_guard<std::mutex> hold(sessionsLock);
    SessionExtensions* sessions = CallSlot<SessionExtensions>();
    if (sessions == nullptr) return;
    try {
        sessions->byHandle[handle] = e;
    } catch (const std::bad_alloc&) {
        // Without memory the session goes on without its extensions.
    }
}

Extensions ExtensionsOf(ConnHandle handle) {
    std::lock_guard<std::mutex> hold(sessionsLock);
    SessionExtensions* sessions = CallSlot<SessionExtensions>();
    if (sessions == nullptr) return Extensions{};
    auto found = sessions->byHandle.find(handle);
    return found == sessions->byHandle.end() ? Extensions{} : found->second;
}

void ForgetExtensions(ConnHandle handle) {
    std::lock_guard<std::mutex> hold(sessionsLock);
    if (SessionExtensions* sessions = CallSlot<SessionExtensions>()) sessions->byHandle.erase(handle);
}

bool KeywordIs(const char* text, const char* keyword) {
    size_t n = std::strlen(keyword);
    if (CompareNoCaseN(text, keyword, n) != 0) return false;
    char after = text[n];
    return after == 0 || after == ' ' || after == '=';
}

// One line of an EHLO reply ("250-AUTH PLAIN LOGIN", "250 STARTTLS"); the
// old "AUTH=" form of some servers counts as well.
void NoteExtension(const char* line, Extensions* e) {
    if (std::strlen(line) < 4) return;
    const char* text = line + 4;
    if (KeywordIs(text, "STARTTLS")) e->starttls = true;
    if (KeywordIs(text, "PIPELINING")) e->pipelining = true;
    if (KeywordIs(text, "SIZE")) e->size = true;
    if (KeywordIs(text, "8BITMIME")) e->eightBitMime = true;
    if (!KeywordIs(text, "AUTH")) return;
    for (const char* p = text + 4; *p != 0;) {
        while (*p == ' ' || *p == '=') ++p;
        const char* end = p;
        while (*end != 0 && *end != ' ') ++end;
        size_t n = static_cast<size_t>(end - p);
        if (n == 5 && CompareNoCaseN(p, "PLAIN", 5) == 0) e->authPlain = true;
        if (n == 5 && CompareNoCaseN(p, "LOGIN", 5) == 0) e->authLogin = true;
        if (n == 7 && CompareNoCaseN(p, "XOAUTH2", 7) == 0) e->authXoauth2 = true;
        if (n == 11 && CompareNoCaseN(p, "OAUTHBEARER", 11) == 0) e->authOauthbearer = true;
        p = end;
    }
}

// EHLO and its reply, every line of which is looked at for the extensions.
bool Ehlo(Connection* c, SmtpReply* reply, Extensions* e) {
    *e = Extensions{};
    char command[300];
    std::snprintf(command, sizeof command, "EHLO %s", LocalHostName());
    if (!SendCommand(c, command)) return false;
    reply->first[0] = reply->last[0] = 0;
    if (!ReadReplyLine(c, reply->first, sizeof reply->first)) return false;
    std::memcpy(reply->last, reply->first, sizeof reply->last);
    NoteExtension(reply->first, e);
    for (int lines = 1; std::strlen(reply->last) >= 4 && reply->last[3] == '-'; ++lines) {
        if (lines >= kMaxReplyLines) {
            c->lastError = kErrDisconnected;
            return false;
        }
        if (!ReadReplyLine(c, reply->last, sizeof reply->last)) return false;
        NoteExtension(reply->last, e);
    }
    return true;
}

// Base64 (RFC 4648) of size bytes: the form AUTH carries.
std::string Base64(const char* data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        uint32_t v = static_cast<uint8_t>(data[i]) << 16;
        if (i + 1 < size) v |= static_cast<uint8_t>(data[i + 1]) << 8;
        if (i + 2 < size) v |= static_cast<uint8_t>(data[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// A command that carries a secret: sent, then wiped.
bool ExchangeSecret(Connection* c, std::string* command, SmtpReply* reply) {
    bool sent = SendCommand(c, command->c_str());
    WipeSecret(command);
    return sent && SmtpReadReply(c, reply);
}

// AUTH PLAIN or LOGIN (RFC 4954) as target.user with the password of its
// password file: kSmtpOpenOk, kSmtpOpenLost, or kSmtpOpenHeloRefused for a
// login that cannot or may not happen or that the server refused.  No
// status text or log line ever shows the password or its encoding.
int Authenticate(Connection* c, const ServerTarget& target, const Extensions& e, const char* server) {
    if (c->tls == nullptr && !target.allowPlainAuth) {
        ReportConnStatus(c, CZ("SMTP - přihlášení k '%s' bez TLS není povoleno."), server);
        return kSmtpOpenHeloRefused;
    }
    // auth chooses the mechanism (plain: PLAIN only); without it PLAIN,
    // else LOGIN, as the server offers them.
    AuthSetting auth = target.login.auth;
    const char* mechanism = SaslMechanismName(auth);
    bool offered = auth == AuthSetting::kPlain       ? e.authPlain
                   : auth == AuthSetting::kXoauth2     ? e.authXoauth2
                   : auth == AuthSetting::kOauthbearer ? e.authOauthbearer
                                                       : false;
    if (auth == AuthSetting::kNotGiven && !e.authPlain && !e.authLogin) {
        ReportConnStatus(c, CZ("SMTP server '%s' nenabízí přihlášení PLAIN ani LOGIN."), server);
        return kSmtpOpenHeloRefused;
    }
    if (auth != AuthSetting::kNotGiven && mechanism == nullptr) {
        ReportConnStatus(c, CZ("SMTP - přihlášení %s není pro SMTP."), AuthName(auth));
        return kSmtpOpenHeloRefused;
    }
    if (mechanism != nullptr && !offered) {
        ReportConnStatus(c, CZ("SMTP server '%s' nenabízí přihlášení %s."), server, mechanism);
        return kSmtpOpenHeloRefused;
    }
    std::string password, why;
    if (!HandedSecret(server, &password)) {
        int read = ReadSecret(target.login, target.label, &password, &why);
        if (read == kSecretOAuth2Login) read = ReadOAuth2Token(target.login, target.label, &password, &why);
        if (read != kSecretOk) {
            LogText("%s\n", why.c_str());
            ReportConnStatus(c, CZ("SMTP - heslo nelze přečíst: %s"), why.c_str());
            return kSmtpOpenHeloRefused;
        }
    }
    ReportConnStatus(c, CZ("Přihlašuji se jako '%s'..."), target.user.c_str());
    if (mechanism != nullptr) {
        std::string reason;
        int result = SmtpSaslLogin(c, target, auth, target.user, password, &reason);
        WipeSecret(&password);
        if (result == kSaslLost) return kSmtpOpenLost;
        if (result == kSaslRefused) {
            ReportConnStatus(c, CZ("Přihlášení %s odmítnuto: %s"), mechanism, reason.c_str());
            return kSmtpOpenHeloRefused;
        }
        return kSmtpOpenOk;
    }
    SmtpReply reply;
    bool exchanged;
    if (e.authPlain) {
        // authorization identity (empty), NUL, user, NUL, password
        std::string plain = std::string(1, '\0') + target.user + '\0' + password;
        std::string command = "AUTH PLAIN " + Base64(plain.data(), plain.size());
        WipeSecret(&plain);
        exchanged = ExchangeSecret(c, &command, &reply);
    } else {
        std::string command = "AUTH LOGIN";
        exchanged = Exchange(c, command.c_str(), &reply);
        if (exchanged && reply.Code() == 334) {
            command = Base64(target.user.data(), target.user.size());
            exchanged = Exchange(c, command.c_str(), &reply);
        }
        if (exchanged && reply.Code() == 334) {
            command = Base64(password.data(), password.size());
            exchanged = ExchangeSecret(c, &command, &reply);
        }
    }
    WipeSecret(&password);
    if (!exchanged) return kSmtpOpenLost;
    if (reply.Code() != 235) {
        ReportConnStatus(c, "%s", reply.first);
        ReportConnStatus(c, CZ("SMTP - přihlášení odmítnuto (%d)."), reply.Code());
        return kSmtpOpenHeloRefused;
    }
    return kSmtpOpenOk;
}

// The extended introduction: EHLO, STARTTLS and EHLO again when asked for,
// and the login when one is configured.
int Introduce(Connection* c, const ServerTarget& target, const char* server, Extensions* announced) {
    SmtpReply reply;
    Extensions& e = *announced;
    if (!Ehlo(c, &reply, &e)) return kSmtpOpenLost;
    if (!reply.Positive()) {
        ReportConnStatus(c, "%s", reply.first);
        ReportConnStatus(c, CZ("SMTP - chyba identifikace (%d)."), reply.Code());
        return kSmtpOpenHeloRefused;
    }
    if (target.tls == TlsMode::kStarttls) {
        // A server that does not offer STARTTLS, or refuses it, ends the
        // session: nothing goes out in plain text instead.
        if (!e.starttls) {
            ReportConnStatus(c, CZ("SMTP server '%s' nenabízí STARTTLS."), server);
            return kSmtpOpenNotReady;
        }
        if (!Exchange(c, "STARTTLS", &reply)) return kSmtpOpenLost;
        if (reply.Code() != 220) {
            ReportConnStatus(c, "%s", reply.first);
            ReportConnStatus(c, CZ("SMTP server '%s' odmítl STARTTLS (%d)."), server, reply.Code());
            return kSmtpOpenNotReady;
        }
        if (int tls = StartSessionTls(c, target); tls != kOpenOk) return tls;
        // What the server said before TLS no longer counts (RFC 3207).
        if (!Ehlo(c, &reply, &e)) return kSmtpOpenLost;
        if (!reply.Positive()) {
            ReportConnStatus(c, "%s", reply.first);
            ReportConnStatus(c, CZ("SMTP - chyba identifikace (%d)."), reply.Code());
            return kSmtpOpenHeloRefused;
        }
    }
    if (!target.user.empty()) return Authenticate(c, target, e, server);
    return kSmtpOpenOk;
}

// The introduction without TLS or login: EHLO, and HELO when the server
// does not know EHLO (it refuses it with a 5xx reply, RFC 5321 4.1.4).
int Greet(Connection* c, Extensions* announced) {
    SmtpReply reply;
    if (!Ehlo(c, &reply, announced)) return kSmtpOpenLost;
    if (reply.Positive()) return kSmtpOpenOk;
    if (reply.Code() / 100 == 5) {
        *announced = Extensions{};
        char command[300];
        std::snprintf(command, sizeof command, "HELO %s", LocalHostName());
        if (!Exchange(c, command, &reply)) return kSmtpOpenLost;
        if (reply.Positive()) return kSmtpOpenOk;
    }
    ReportConnStatus(c, "%s", reply.first);
    ReportConnStatus(c, CZ("SMTP - chyba identifikace (%d)."), reply.Code());
    return kSmtpOpenHeloRefused;
}

// Whether the prepared text holds a byte from 0x80 on (its body then needs
// BODY=8BITMIME).  false also when it cannot be read: the transfer reports
// that.
// The text is read through the file that is then sent, which is left at
// its first byte again (false, nothing to declare, when it cannot be read).
bool HasEightBit(PreparedFile* file) {
    TrackedMemory pieceMemory(kLineMax + 1);
    if (!pieceMemory.valid()) return false;
    bool ended = true, eight = false;
    while (!eight && file->Piece(pieceMemory.get(), &ended))
        for (const char* p = pieceMemory.get(); *p && !eight; ++p)
            eight = static_cast<unsigned char>(*p) >= 0x80;
    return eight;
}

// The reply to each pending recipient's RCPT TO, read into its entry;
// false when a reply could not be read.  record false: the replies are only
// read (after a refused MAIL FROM they say nothing of the recipients).
bool ReadRecipientReplies(Connection* c, SmtpRecipientList* recipients, bool record, bool* accepted) {
    for (SmtpRecipient* r = recipients ? recipients->head : nullptr; r != nullptr; r = r->next) {
        if (!r->pending || HasLineBreak(r->address.c_str())) continue;
        SmtpReply reply;
        if (!SmtpReadReply(c, &reply)) return false;
        if (!record) continue;
        if (reply.Positive()) {
            r->outcome = kSmtpAccepted;
            *accepted = true;
        } else {
            ReportConnStatus(c, "%s", reply.first);
            RecordRefusal(r, c, reply);
        }
    }
    return true;
}

}  // namespace

SmtpRecipient* SmtpRecipientList::Append(std::string address) {
    auto* r = new SmtpRecipient;
    r->address = std::move(address);
    if (tail != nullptr) tail->next = r;
    else head = r;
    tail = r;
    return r;
}

void SmtpRecipientList::Clear() {
    refusalCode = 0;
    refusalText.clear();
    refusalServer.clear();
    while (head != nullptr) {
        SmtpRecipient* r = head;
        head = r->next;
        delete r->subList;
        delete r;
    }
    tail = nullptr;
}

int SmtpRecipientList::Count() const {
    int n = 0;
    for (const SmtpRecipient* r = head; r != nullptr; r = r->next) ++n;
    return n;
}

bool SmtpRecipientList::AnyDeferred() const {
    for (const SmtpRecipient* r = head; r != nullptr; r = r->next)
        if (r->pending && r->outcome == kSmtpDeferred) return true;
    return false;
}

int SmtpReply::Code() const {
    int code = 0;
    for (int i = 0; i < 3 && first[i] >= '0' && first[i] <= '9'; ++i) code = code * 10 + (first[i] - '0');
    return code;
}

int SendPercent(uint32_t done, uint32_t total) {
    constexpr uint32_t kAll = 100;  // per cent
    if (total == 0) return kAll;
    uint32_t percent = done < 42949672u ? done * kAll / total : (total / kAll == 0 ? kAll : done / (total / kAll));
    return static_cast<int>(percent > kAll ? kAll : percent);
}

bool SmtpReadReply(Connection* c, SmtpReply* reply) {
    reply->first[0] = reply->last[0] = 0;
    if (!ReadReplyLine(c, reply->first, sizeof reply->first)) return false;
    std::memcpy(reply->last, reply->first, sizeof reply->last);
    for (int lines = 1; std::strlen(reply->last) >= 4 && reply->last[3] == '-'; ++lines) {
        if (lines >= kMaxReplyLines) {
            c->lastError = kErrDisconnected;
            return false;
        }
        if (!ReadReplyLine(c, reply->last, sizeof reply->last)) return false;
    }
    return true;
}

bool SmtpSessionOpen(ConnHandle handle) {
    Connection* c = ConnectionOf(handle);
    return c != nullptr && c->loggedIn;
}

int SmtpOpenSession(ConnHandle* handleOut, const char* server, RiveZodeHostWindow* hostWindow,
                    void* hostInstance, uint32_t statusMessage, bool useEhlo) {
    if (server == nullptr) server = "";
    (void)useEhlo;  // EHLO is always tried first; HELO only for a server without EHLO

    // A server that refused us still gets QUIT before the connection is
    // closed (RFC 5321 4.1.1.10).  Its reply is not waited for: a server
    // that has refused the session may not give one.
    auto greeting = [server](Connection* c) -> int {
        SmtpReply reply;
        if (!SmtpReadReply(c, &reply)) return kSmtpOpenLost;
        if (reply.Code() == 220) return kSmtpOpenOk;
        ReportConnStatus(c, "%s", reply.first);
        ReportConnStatus(c, CZ("SMTP služba na počítači '%s' není připravena (%d)."), server, reply.Code());
        SendCommand(c, "QUIT");
        return kSmtpOpenNotReady;
    };
    ConnectionGuard session;
    ServerTarget target;
    if (int opened = OpenServerSession(handleOut, server, ServerProtocol::kSmtp,
                                       SessionHost{hostWindow, hostInstance, statusMessage}, greeting, &session,
                                       &target);
        opened != kOpenOk)
        return opened;
    Connection* c = session.connection();

    // A tls:// or starttls:// name (or its settings section), or a login,
    // asks for the extended introduction; any other name gets the session
    // it always got.
    Extensions announced;
    int introduced = target.tls == TlsMode::kStarttls || !target.user.empty() ? Introduce(c, target, server, &announced)
                                                                               : Greet(c, &announced);
    if (introduced == kSmtpOpenHeloRefused || introduced == kSmtpOpenNotReady) SendCommand(c, "QUIT");
    if (introduced != kSmtpOpenOk) return introduced;
    ReportConnStatus(c, CZ("SMTP spojení s '%s' zahájeno."), server);
    c->loggedIn = 1;
    RememberExtensions(session.handle(), announced);
    session.Release();
    return kSmtpOpenOk;
}

int SmtpSendMessage(ConnHandle handle, const char* sender, SmtpRecipientList* recipients, const char* fileName,
                    const StoreCipher* storeCipher, bool reportProgress) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr || !c->loggedIn) return kSmtpNoSession;
    if (sender == nullptr) sender = "";
    PreparedFile file(fileName, storeCipher);
    if (!file.ok()) return kSmtpNoFile;
    uint32_t size = static_cast<uint32_t>(file.Length());

    // A line break inside an address would end the command early and
    // smuggle in another one: such an address is refused here, unsent.
    if (HasLineBreak(sender)) {
        ReportConnStatus(c, "MAIL FROM: <%.200s>", sender);
        return kSmtpRefused;
    }
    // MAIL FROM declares the size (RFC 1870), so that a server refuses a
    // text too large before it is sent, and an 8-bit body (RFC 6152).
    Extensions e = ExtensionsOf(handle);
    std::string command = std::string("MAIL FROM: <") + sender + ">";
    if (e.size) command += " SIZE=" + std::to_string(size);
    if (e.eightBitMime) {
        if (HasEightBit(&file)) command += " BODY=8BITMIME";
        // A text that cannot be read from its start again is not sent.
        if (!file.Rewind()) return kSmtpNoFile;
    }
    SmtpReply reply;
    if (e.pipelining) {
        // RFC 2920: MAIL FROM, every RCPT TO and DATA go out together, and
        // the replies are read in their order.
        std::string batch = command + "\r\n";
        for (SmtpRecipient* r = recipients ? recipients->head : nullptr; r != nullptr; r = r->next)
            if (r->pending && !HasLineBreak(r->address.c_str())) batch += "RCPT TO: <" + r->address + ">\r\n";
        batch += "DATA\r\n";
        for (SmtpRecipient* r = recipients ? recipients->head : nullptr; r != nullptr; r = r->next)
            if (r->pending && HasLineBreak(r->address.c_str())) RefuseLineBreak(r, c);
        bool accepted = false;
        SmtpReply mail, data;
        if (SendAll(c, batch.data(), static_cast<int>(batch.size())) != static_cast<int>(batch.size()) ||
            !SmtpReadReply(c, &mail)) {
            ReportSocketError(c);
            return kSmtpSocketError;
        }
        bool mailAccepted = mail.Positive();
        if (!ReadRecipientReplies(c, recipients, mailAccepted, &accepted) || !SmtpReadReply(c, &data)) {
            ReportSocketError(c);
            return kSmtpSocketError;
        }
        if (data.Code() == 354 && (!mailAccepted || !accepted)) {
            // The server took DATA although nobody can get the text: an
            // empty text ends it, and the reset below forgets it.
            if (!Exchange(c, ".", &reply)) {
                ReportSocketError(c);
                return kSmtpSocketError;
            }
        }
        if (!mailAccepted) {
            ReportConnStatus(c, "%s", mail.first);
            RefuseTransaction(recipients, c, mail);
            return SmtpReset(handle) == kSmtpSocketError ? kSmtpSocketError : kSmtpSenderRefused;
        }
        if (!accepted) return SmtpReset(handle) == kSmtpSocketError ? kSmtpSocketError : kSmtpRefused;
        if (data.Code() != 354) {
            ReportConnStatus(c, "%s", data.first);
            RefuseTransaction(recipients, c, data);
            return kSmtpDataRefused;
        }
    } else {
        if (!Exchange(c, command.c_str(), &reply)) {
            ReportSocketError(c);
            return kSmtpSocketError;
        }
        if (!reply.Positive()) {
            ReportConnStatus(c, "%s", reply.first);
            RefuseTransaction(recipients, c, reply);
            return SmtpReset(handle) == kSmtpSocketError ? kSmtpSocketError : kSmtpSenderRefused;
        }

        bool accepted = false;
        for (SmtpRecipient* r = recipients ? recipients->head : nullptr; r != nullptr; r = r->next) {
            if (!r->pending) continue;
            if (HasLineBreak(r->address.c_str())) {
                RefuseLineBreak(r, c);
                continue;
            }
            command = "RCPT TO: <" + r->address + ">";
            if (!Exchange(c, command.c_str(), &reply)) {
                ReportSocketError(c);
                return kSmtpSocketError;
            }
            if (reply.Positive()) {
                r->outcome = kSmtpAccepted;
                accepted = true;
            } else {
                ReportConnStatus(c, "%s", reply.first);
                RecordRefusal(r, c, reply);
            }
        }
        if (!accepted) return SmtpReset(handle) == kSmtpSocketError ? kSmtpSocketError : kSmtpRefused;

        if (!Exchange(c, "DATA", &reply)) {
            ReportSocketError(c);
            return kSmtpSocketError;
        }
        if (reply.Code() != 354) {
            ReportConnStatus(c, "%s", reply.first);
            RefuseTransaction(recipients, c, reply);
            return kSmtpDataRefused;
        }
    }
    ReportConnStatus(c, CZ("Posílám zásilku (%ld B)..."), static_cast<long>(size));
    if (reportProgress) ReportProgress(c, RIVEZODE_STATUS_PERCENT, 0);
    Transfer transfer = TransferText(c, &file, size, reportProgress);
    if (transfer == Transfer::kReadFailed) {
        // Part of the text is with the server, and the final dot must never
        // follow it: the connection is given up, so the server discards the
        // transaction, and the message stays for a later attempt.
        c->lastError = EIO;
        ReportSocketError(c);
        DestroyConnection(handle, 0);
        return kSmtpSocketError;
    }
    if (transfer == Transfer::kSendFailed || !SmtpReadReply(c, &reply)) {
        ReportSocketError(c);
        return kSmtpSocketError;
    }
    if (reply.Positive()) {
        if (reportProgress) ReportProgress(c, RIVEZODE_STATUS_PERCENT, 100);
        ReportConnStatus(c, "%s", CZ("Zásilka odeslána."));
        return kSmtpSent;
    }
    if (reply.Code() / 100 == 5) {
        for (SmtpRecipient* r = recipients ? recipients->head : nullptr; r != nullptr; r = r->next) {
            if (!r->pending) continue;
            ReportConnStatus(c, "%s", reply.first);
            RecordRefusal(r, c, reply);
            r->outcome = kSmtpRejected;
        }
        return kSmtpRefused;
    }
    ReportConnStatus(c, "%s", reply.first);
    RefuseTransaction(recipients, c, reply);
    return kSmtpTextDeferred;
}

int SmtpReset(ConnHandle handle) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kSmtpDone;
    if (!c->loggedIn) return kSmtpNoSession;
    SmtpReply reply;
    if (!Exchange(c, "RSET", &reply)) {
        ReportSocketError(c);
        DestroyConnection(handle, 0);
        return kSmtpSocketError;
    }
    return kSmtpDone;
}

int SmtpCloseSession(ConnHandle handle) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kSmtpDone;
    if (!c->loggedIn) return kSmtpNoSession;
    SmtpReply reply;
    int result = kSmtpDone;
    if (Exchange(c, "QUIT", &reply)) {
        ReportConnStatus(c, CZ("SMTP spojení s '%s' ukončeno."), c->hostName);
    } else {
        ReportSocketError(c);
        result = kSmtpSocketError;
    }
    ForgetExtensions(handle);
    DestroyConnection(handle, 0);
    return result;
}

void SmtpDropSession(ConnHandle handle) {
    ForgetExtensions(handle);
    if (ConnectionOf(handle) != nullptr) DestroyConnection(handle, 0);
}

}  // namespace rz
