// pop3_client.cpp - the POP3 commands (see pop3_client.h).
//
// Each operation reads like the protocol: send the command line, read the
// reply, act on "+OK" or "-ERR".  Status texts go to the host window through
// the connection; they are Windows-1250 and stay byte for byte what the host
// and its users know.
#include "pop3/pop3_client.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "net/connection_guard.h"
#include "net/sasl.h"
#include "net/server_session.h"
#include "platform/files.h"
#include "pop3/md5.h"
#include "pop3/message_identity.h"
#include "pop3/pop3_auth.h"
#include "pop3/uidl.h"

namespace rz {

namespace {

constexpr int kReplySize = 512;       // greeting, login, LIST n, RETR, DELE, TOP, listing lines
constexpr int kLongReplySize = 513;   // QUIT, STAT, LIST, UIDL and UIDL n
constexpr int kMessageLineSize = 8192;
constexpr int kTopLineSize = 8193;
constexpr size_t kOutputBufferSize = 128 * 1024;  // message text goes out in writes of this size

bool IsPositive(const char* reply) { return CompareNoCaseN(reply, "+OK", 3) == 0; }
bool IsNegative(const char* reply) { return CompareNoCaseN(reply, "-ERR", 4) == 0; }

// What follows "-ERR" and a space.
const char* NegativeText(const char* reply) {
    size_t n = std::strlen(reply);
    return n > 5 ? reply + 5 : "";
}

// The decimal number at p (after any blanks); *end is set after it.  A
// number too large for 32 bits (a message of 4 GiB or more) saturates at the
// largest value rather than wrapping to a small one, so that a size limit
// still holds it back.
uint32_t NumberAt(const char* p, const char** end) {
    while (*p == ' ' || *p == '\t') ++p;
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        uint32_t digit = static_cast<uint32_t>(*p - '0');
        value = value > (UINT32_MAX - digit) / 10 ? UINT32_MAX : value * 10 + digit;
        ++p;
    }
    if (end) *end = p;
    return value;
}

bool SendCommand(Connection* c, const char* text) {
    return SendLine(c, text, static_cast<int>(std::strlen(text))) == 1;
}

// The socket error when it is fatal, else fallback.
int FatalOr(const Connection* c, int fallback) {
    return IsFatalSocketError(c->lastError) ? c->lastError : fallback;
}

// Holds the connection's busy flag for one multi-step command.
class BusyScope {
public:
    explicit BusyScope(Connection* c) : c_(c) {
        if (c_->busy) {
            refused_ = true;
        } else {
            c_->busy = 1;
        }
    }
    ~BusyScope() {
        if (!refused_) c_->busy = 0;
    }
    bool refused() const { return refused_; }

private:
    Connection* c_;
    bool refused_ = false;
};

// The head of a message as it goes into its file, so that its identity can
// be read from memory instead of from the finished file: the very bytes
// written (each line with its CR LF), kept up to and including the first
// empty line.  The file's line reader ends the head at that line at the
// latest: every CR LF written ends a line for it (a CR takes the LF after
// it, a lone CR gives the next byte back), so the empty line written after
// a CR LF reads as an empty line.  A head longer than kHeadCaptureMax is
// not kept (the file is read instead).
class HeadCapture {
public:
    // lineEnd: the text ends a line (false for a piece of a longer one).
    void Add(const char* text, size_t length, bool lineEnd) {
        if (ended_ || overflow_) return;
        if (bytes_.size() + length + 2 > kHeadCaptureMax) {
            overflow_ = true;
            std::string().swap(bytes_);
            return;
        }
        bytes_.append(text, length);
        if (!lineEnd) {
            pieces_ = true;
            return;
        }
        bytes_.append("\r\n", 2);
        if (length == 0 && !pieces_) ended_ = true;
        pieces_ = false;
    }
    // Whether the bytes hold all the head: its end was seen, or all of the
    // file is here (a message without a body).
    bool Usable() const { return !overflow_; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    bool ended_ = false;
    bool overflow_ = false;
    bool pieces_ = false;  // the line being added came in pieces
};

// Writes a message file through a large buffer: each line goes in with its
// CR LF (the line ends a text-mode file would have on disk; a received line
// holds neither CR nor LF), and the buffer goes out in whole blocks.  When
// the buffer cannot be had, each line is written as it comes.  The file is
// created here (create and truncate) or handed over already open (a name
// taken by exclusive creation); either way an unfinished file is removed.
class MessageFile {
public:
    explicit MessageFile(const char* name)
        : MessageFile(name, TrackedOpen(name, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary)) {}
    MessageFile(const char* name, int handle)
        : name_(name),
          handle_(handle),
          buffer_(static_cast<char*>(TrackedMalloc(kOutputBufferSize))),
          capacity_(buffer_ != nullptr ? kOutputBufferSize : 0) {}
    ~MessageFile() {
        Discard();
        if (buffer_ != nullptr) TrackedFree(buffer_);
    }
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;
    bool opened() const { return handle_ >= 0; }
    void CaptureHead(HeadCapture* head) { head_ = head; }
    // A line, or with lineEnd false a piece of a line too long for the
    // line buffer: the line end is written only after its last piece, so
    // the file holds the line as the server sent it.
    bool PutLine(const char* text, size_t length, bool lineEnd = true) {
        if (!ok_) return false;
        if (head_ != nullptr) head_->Add(text, length, lineEnd);
        if (used_ + length + 2 > capacity_) {
            if (!Flush()) return false;
            if (length + 2 > capacity_) {
                ok_ = WriteOut(text, length) && (!lineEnd || WriteOut("\r\n", 2));
                return ok_;
            }
        }
        std::memcpy(buffer_ + used_, text, length);
        used_ += length;
        if (lineEnd) {
            buffer_[used_++] = '\r';
            buffer_[used_++] = '\n';
        }
        return true;
    }
    // Bytes as they are (no line end added).
    bool PutRaw(const char* data, size_t length) {
        if (!ok_) return false;
        if (used_ + length > capacity_) {
            if (!Flush()) return false;
            if (length > capacity_) return ok_ = WriteOut(data, length);
        }
        std::memcpy(buffer_ + used_, data, length);
        used_ += length;
        return true;
    }
    // A complete file is flushed to stable storage before it is closed;
    // *synced tells whether that succeeded (its failure does not fail the
    // file, which is complete).
    void SyncOnFinish(bool* synced) { synced_ = synced; }
    // Completes the file: true when all of it is written and closed.
    bool Finish() {
        bool ok = Flush();
        if (ok && synced_ != nullptr) *synced_ = plat::Sync(handle_) == 0;
        int handle = handle_;
        handle_ = -1;
        if (TrackedClose(handle) != 0) ok = false;
        if (!ok) plat::Remove(name_);
        return ok;
    }
    // Closes and deletes an unfinished file.
    void Discard() {
        if (handle_ < 0) return;
        TrackedClose(handle_);
        handle_ = -1;
        plat::Remove(name_);
    }

private:
    bool WriteOut(const char* data, size_t length) {
        return plat::Write(handle_, data, static_cast<unsigned>(length)) == static_cast<int>(length);
    }
    bool Flush() {
        if (ok_ && used_ > 0) ok_ = WriteOut(buffer_, used_);
        used_ = 0;
        return ok_;
    }

    const char* name_;
    int handle_;
    char* buffer_;
    size_t capacity_;
    bool ok_ = true;
    size_t used_ = 0;
    HeadCapture* head_ = nullptr;
    bool* synced_ = nullptr;
};

// The head of a message read with TOP, for its sender, subject, date and
// identity: kept in memory (the bytes a file of it would hold, each line
// with its CR LF) while it stays within kHeadCaptureMax, else moved on into
// a temporary file ("ppi", removed again here), so memory stays bounded
// whatever the server sends.  Read from memory or from the file, the same
// bytes give the same results (message_identity.h).
class HeadText {
public:
    HeadText() = default;
    ~HeadText() { Discard(); }
    HeadText(const HeadText&) = delete;
    HeadText& operator=(const HeadText&) = delete;
    bool opened() const { return true; }  // a temporary file is made only when needed
    bool PutLine(const char* text, size_t length, bool lineEnd = true) {
        if (file_) return file_->PutLine(text, length, lineEnd);
        if (bytes_.size() + length + 2 <= kHeadCaptureMax) {
            bytes_.append(text, length);
            if (lineEnd) bytes_.append("\r\n", 2);
            return true;
        }
        path_ = plat::CreateUniqueTempFile(TempFolder(), "ppi");
        if (path_.empty()) return false;
        file_.emplace(path_.c_str());
        bool ok = file_->opened() && file_->PutRaw(bytes_.data(), bytes_.size()) && file_->PutLine(text, length, lineEnd);
        std::string().swap(bytes_);
        return ok;
    }
    bool Finish() {
        finished_ = true;
        return !file_ || file_->Finish();
    }
    void Discard() {
        if (file_) file_->Discard();  // an unfinished file is removed by it
        file_.reset();
        if (finished_ && !path_.empty()) plat::Remove(path_.c_str());
        path_.clear();
        finished_ = false;
        std::string().swap(bytes_);
    }
    int Info(char** from, char** subject, uint32_t* date, char** identity) const {
        if (!path_.empty()) return GetRfc822MessageInfo(path_.c_str(), from, subject, date, identity);
        return GetRfc822MessageInfoFromText(bytes_.data(), bytes_.size(), from, subject, date, identity);
    }

private:
    std::string bytes_;
    std::string path_;  // the temporary file, once the head outgrew memory
    std::optional<MessageFile> file_;
    bool finished_ = false;
};

// Whether the line ReadLine just delivered was cut (at the buffer's size,
// or before a blank near it) rather than ended by its line end: the
// connection then stopped right after a character of the line instead of
// after CR or LF.  A piece that used up the data received so far may still
// see its line end arrive (the connection then takes an LF coming next as
// that piece's end); it counts as complete.
bool LineWasCut(const Connection* c) {
    if (c->ring == nullptr || c->ringSize == 0 || c->skipLeadingLF) return false;
    uint32_t before = c->ringHead == 0 ? c->ringSize - 1 : c->ringHead - 1;
    return c->ring[before] != '\r' && c->ring[before] != '\n';
}

// Reads the lines of a multi-line reply up to the final ".", unstuffing
// dots, into file.  A line too long for the buffer arrives in pieces, which
// are stored one after the other with one line end after the last, so the
// line is stored as it was sent; only the first piece of a line can be the
// final "." or carry a stuffed dot, so that no message text can end the
// message early (and leave the rest of it to be read as replies).  0 done;
// 1 a line could not be read (the file is deleted); 3 the file could not be
// created or a write failed (the file is deleted).  After a local failure
// the rest of the reply is still read, up to its final line, and thrown
// away: the next command's reply must not be taken from the message text.
// progress(bytes) is called after each stored line.
template <typename File, typename Progress>
int ReceiveLines(Connection* c, char* line, int lineSize, File* file, Progress progress) {
    uint32_t written = 0;
    bool continued = false;  // this piece continues a cut line
    bool failed = !file->opened();
    for (;;) {
        if (ReadLine(c, line, lineSize) != 1) {
            file->Discard();
            return failed ? kTransferFileFailed : kTransferLost;
        }
        const char* text = line;
        if (text[0] == '.' && !continued) {
            if (text[1] == 0) {
                if (failed) return kTransferFileFailed;
                return file->Finish() ? kTransferOk : kTransferFileFailed;
            }
            ++text;
        }
        continued = LineWasCut(c);
        if (failed) continue;
        size_t length = std::strlen(text);
        if (!file->PutLine(text, length, !continued)) {
            file->Discard();
            failed = true;
            continue;
        }
        written += static_cast<uint32_t>(length) + (continued ? 0 : 1);
        progress(written);
    }
}

// The message after a positive RETR reply, into fileName, with the status
// text and (reportProgress) the percentages of size.  Results as Pop3Retrieve.
int ReceiveMessage(Connection* c, uint32_t number, uint32_t size, const char* fileName, MessageFile* file,
                   bool reportProgress) {
    char line[kMessageLineSize];
    if (!file->opened()) {
        ReportConnStatus(c, CZ("Chyba při založení výstupního souboru '%s'."), fileName);
        return ReceiveLines(c, line, sizeof line, file, [](uint32_t) {});  // 3, the session kept in step
    }
    ReportConnStatus(c, CZ("Přijímám zásilku č. %u (%ld B)..."), number, static_cast<long>(size));
    if (reportProgress) ReportProgress(c, RIVEZODE_STATUS_PERCENT, 0);
    int lastPercent = 0;
    int result = ReceiveLines(c, line, sizeof line, file, [&](uint32_t written) {
        int percent = Percent(written, size);
        if (percent > 100) percent = 100;
        if (reportProgress && percent != lastPercent) {
            ReportProgress(c, RIVEZODE_STATUS_PERCENT, percent);
            lastPercent = percent;
        }
    });
    if (result == 0 && reportProgress) ReportProgress(c, RIVEZODE_STATUS_PERCENT, 100);
    return result;
}

// The file a retrieval writes: made when the message comes (reserved null:
// fileName created and truncated then), or reserved beforehand, in which
// case it is owned from the start of the call and removed on every failure.
class RetrievalTarget {
public:
    RetrievalTarget(const char* fileName, ReservedMessageFile* reserved) : fileName_(fileName), reserved_(reserved) {
        if (reserved_ != nullptr) {
            fileName_ = reserved_->name;
            reserved_->identity = nullptr;
            reserved_->synced = false;
            held_.emplace(reserved_->name, reserved_->handle);
            if (reserved_->sync) held_->SyncOnFinish(&reserved_->synced);
            reserved_->handle = -1;  // the MessageFile's now
        }
    }
    const char* name() const { return fileName_; }
    // The message after a positive RETR reply (results as ReceiveMessage);
    // a reserved file also gets the message's identity from its head.
    int Receive(Connection* c, uint32_t number, uint32_t size, bool reportProgress) {
        if (reserved_ == nullptr) {
            MessageFile file(fileName_);
            return ReceiveMessage(c, number, size, fileName_, &file, reportProgress);
        }
        HeadCapture head;
        held_->CaptureHead(&head);
        int result = ReceiveMessage(c, number, size, fileName_, &*held_, reportProgress);
        if (result == 0 && head.Usable()) {
            char* identity = nullptr;
            if (GetRfc822MessageInfoFromText(head.bytes().data(), head.bytes().size(), nullptr, nullptr, nullptr,
                                             &identity) == 0)
                reserved_->identity = identity;
        }
        return result;
    }

private:
    const char* fileName_;
    ReservedMessageFile* reserved_;
    std::optional<MessageFile> held_;  // a reserved file, removed unless finished
};

// The reply to "DELE number", with its status text: 0 deleted; 2 no reply;
// 3 refused.
int DeleteReply(Connection* c, uint32_t number) {
    char reply[kReplySize];
    if (ReadLine(c, reply, sizeof reply) != 1) {
        char error[256];
        ReportConnStatus(c, CZ("Chyba spojení (%s)."), ErrorText(error, c->lastError));
        return kCommandNoReply;
    }
    if (IsPositive(reply)) {
        ReportConnStatus(c, CZ("Zásilka č. %u smazána."), number);
        return kCommandOk;
    }
    ReportConnStatus(c, "%s", reply);
    return kCommandRefused;
}

// Reads a multi-line reply to its final "." (by the rules of ReceiveLines)
// and keeps nothing; false when a line could not be read.
bool SkipLines(Connection* c, char* line, int lineSize) {
    bool continued = false;
    for (;;) {
        if (ReadLine(c, line, lineSize) != 1) return false;
        if (!continued && line[0] == '.' && line[1] == 0) return true;
        continued = LineWasCut(c);
    }
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

}  // namespace

void ApopDigest(const char* timestamp, const char* secret, char hex[33]) {
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, timestamp, std::strlen(timestamp));
    Md5Update(&context, secret, std::strlen(secret));
    uint8_t digest[16];
    Md5Final(&context, digest);
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
}

int Pop3Open(ConnHandle* handleOut, const char* server, const char* user, const char* password, int useApop,
             RiveZodeHostWindow* hostWindow, void* hostInstance, uint32_t statusMessage) {
    if (server == nullptr) server = "";
    if (user == nullptr) user = "";
    if (password == nullptr) password = "";

    // Connect, TLS for a tls:// name, the greeting: "+OK" or the session
    // is refused.
    char reply[kReplySize];
    auto greeting = [&](Connection* c) -> int {
        if (ReadLine(c, reply, sizeof reply) != 1) return kSessionLost;
        if (IsPositive(reply)) return kSessionOk;
        ReportConnStatus(c, CZ("POP3 server '%s' není připraven: %s"), server, reply);
        return kSessionNotReady;
    };
    ConnectionGuard session;
    ServerTarget target;
    if (int opened = OpenServerSession(handleOut, server, ServerProtocol::kPop3,
                                       SessionHost{hostWindow, hostInstance, statusMessage}, greeting, &session,
                                       &target);
        opened != kOpenOk)
        return opened;
    Connection* c = session.connection();
    // The settings' auth may ask for APOP or a SASL mechanism (pop3_auth.h).
    if (target.login.auth == AuthSetting::kApop) useApop = 1;
    bool sasl = !useApop && SaslMechanismName(target.login.auth) != nullptr;

    // The APOP timestamp: the greeting from its first "<" to its last ">".
    std::string timestamp;
    if (useApop) {
        const char* open = std::strchr(reply, '<');
        const char* close = std::strrchr(reply, '>');
        if (open != nullptr && close != nullptr && close > open) timestamp.assign(open, close + 1);
        if (timestamp.empty()) {
            ReportConnStatus(c, CZ("POP3 server '%s' zřejmě nepodporuje APOP."), server);
            return kSessionNoApop;
        }
    }
    // STLS (RFC 2595): a server that will not start TLS ends the session;
    // the login never goes out in plain text instead.
    if (target.tls == TlsMode::kStarttls) {
        if (!SendCommand(c, "STLS") || ReadLine(c, reply, sizeof reply) != 1) return kSessionLost;
        if (!IsPositive(reply)) {
            ReportConnStatus(c, CZ("POP3 server '%s' nenabízí STLS: %s"), server, reply);
            return kSessionNotReady;
        }
        if (int tls = StartSessionTls(c, target); tls != kOpenOk) return tls;
    }
    ReportConnStatus(c, CZ("Přihlašuji se jako '%s'..."), user);
    // A line break inside the credentials would end the command early and
    // smuggle in another one; such credentials are refused unsent.
    if (HasLineBreak(user) || HasLineBreak(password)) return kSessionLoginRefused;

    std::string command;
    if (sasl) {
        int login = Pop3SaslLogin(c, target, server, user, password);
        if (login != kSessionOk) return login;
        std::snprintf(reply, sizeof reply, "+OK");
    } else if (useApop) {
        char digest[33];
        ApopDigest(timestamp.c_str(), password, digest);
        command = std::string("APOP ") + user + " " + digest;
        if (!SendCommand(c, command.c_str()) || ReadLine(c, reply, sizeof reply) != 1) return kSessionLost;
    } else {
        command = std::string("USER ") + user;
        if (!SendCommand(c, command.c_str()) || ReadLine(c, reply, sizeof reply) != 1) return kSessionLost;
        if (IsPositive(reply)) {
            command = std::string("PASS ") + password;
            bool sent = SendCommand(c, command.c_str());
            std::fill(command.begin(), command.end(), '\0');
            if (!sent || ReadLine(c, reply, sizeof reply) != 1) return kSessionLost;
        }
    }
    if (!IsPositive(reply)) {
        ReportConnStatus(c, CZ("Chyba při přihlášení: %s"), reply);
        return kSessionLoginRefused;
    }
    ReportConnStatus(c, CZ("POP3 spojení s '%s' zahájeno."), server);
    std::snprintf(c->userName, sizeof c->userName, "%.40s", user);
    c->loggedIn = 1;
    session.Release();
    return kSessionOk;
}

int Pop3Quit(ConnHandle handle) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kQuitUnconfirmed;
    char reply[kLongReplySize];
    int result = kQuitUnconfirmed;
    bool replied = SendCommand(c, "QUIT") && ReadLine(c, reply, sizeof reply) == 1;
    if (replied && IsPositive(reply)) {
        ReportConnStatus(c, CZ("POP3 spojení s '%s' řádně ukončeno."), c->hostName);
        result = kQuitConfirmed;
    } else if (replied) {
        ReportConnStatus(c, CZ("POP3 spojení s '%s' ukončeno s chybou:"), c->hostName);
        ReportConnStatus(c, "%s", reply);
    } else {
        ReportConnStatus(c, CZ("POP3 spojení s '%s' ukončeno bez potvrzení."), c->hostName);
    }
    DestroyConnection(handle, 0);
    return result;
}

int Pop3Stat(ConnHandle handle, uint32_t* count, uint32_t* size) {
    *count = 0;
    *size = 0;
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kListingRefused;
    char reply[kLongReplySize];
    if (!SendCommand(c, "STAT") || ReadLine(c, reply, sizeof reply) != 1) return FatalOr(c, kListingOk);
    if (!IsPositive(reply)) {
        ReportConnStatus(c, CZ("Chyba: %s"), IsNegative(reply) ? NegativeText(reply) : reply);
        return kListingRefused;
    }
    const char* end;
    *count = NumberAt(reply + 3, &end);
    if (*end == ' ') *size = NumberAt(end + 1, nullptr);
    return kListingOk;
}

int Pop3ListOne(Connection* c, uint32_t number, uint32_t* size) {
    *size = 0;
    char command[32];
    std::snprintf(command, sizeof command, "LIST %u", number);
    if (!SendCommand(c, command)) return kCommandSendFailed;
    char reply[kReplySize];
    if (ReadLine(c, reply, sizeof reply) != 1) return kCommandNoReply;
    if (!IsPositive(reply)) {
        ReportConnStatus(c, CZ("Chyba: %s"), reply);
        return kCommandRefused;
    }
    const char* end;
    NumberAt(reply + 3, &end);
    *size = NumberAt(end, nullptr);
    return kCommandOk;
}

int Pop3ListOneGuarded(ConnHandle handle, uint32_t number, uint32_t* size) {
    *size = 0;
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kCommandSendFailed;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    return Pop3ListOne(c, number, size);
}

int Pop3ListAll(ConnHandle handle, POP3MessageEntry* entries, uint32_t capacity) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kListingFailed;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    char reply[kLongReplySize];
    if (!SendCommand(c, "LIST") || ReadLine(c, reply, sizeof reply) != 1) return FatalOr(c, kListingFailed);
    if (!IsPositive(reply)) {
        ReportConnStatus(c, CZ("Chyba: %s"), IsNegative(reply) ? NegativeText(reply) : reply);
        return kListingRefused;
    }
    char line[kReplySize];
    for (uint32_t i = 0;; ++i) {
        if (ReadLine(c, line, sizeof line) != 1) return FatalOr(c, kListingFailed);
        if (line[0] == '.') return kListingOk;
        if (i >= capacity) continue;
        const char* end;
        entries[i].number = NumberAt(line, &end);
        entries[i].size = *end == ' ' ? NumberAt(end + 1, nullptr) : 0;
    }
}

int Pop3UidlAll(ConnHandle handle, POP3MessageEntry* entries, uint32_t capacity) {
    if (entries == nullptr) return kListingOk;
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kListingFailed;
    char reply[kLongReplySize];
    if (!SendCommand(c, "UIDL") || ReadLine(c, reply, sizeof reply) != 1) return FatalOr(c, kListingRefused);
    if (!IsPositive(reply)) return kListingRefused;  // no UIDL on this server; identities serve instead
    // Each line "n uid" gives the id of message n, wherever the line stands
    // in the listing: a line out of place or one that cannot be read leaves
    // the other messages' ids where they belong.  An id that breaks the
    // unique-id rule counts as none for that message alone.
    char line[kReplySize];
    for (;;) {
        if (ReadLine(c, line, sizeof line) != 1) return FatalOr(c, kListingFailed);
        if (line[0] == '.') return kListingOk;
        const char* end;
        uint32_t number = NumberAt(line, &end);
        if (end == line || *end != ' ' || number == 0 || number > capacity) continue;
        POP3MessageEntry& entry = entries[number - 1];
        if (entry.number != 0 && entry.number != number) continue;  // not where LIST put it
        if (entry.uidl != nullptr) TrackedFree(entry.uidl);
        entry.uidl = IsValidUidl(end + 1) ? TrackedStrDup(end + 1) : nullptr;
    }
}

int Pop3UidlOne(ConnHandle handle, uint32_t number, char* text) {
    text[0] = 0;
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kListingRefused;
    char command[32];
    std::snprintf(command, sizeof command, "UIDL %d", static_cast<int>(number));
    char reply[kLongReplySize];
    if (!SendCommand(c, command) || ReadLine(c, reply, sizeof reply) != 1 || !IsPositive(reply))
        return FatalOr(c, kListingRefused);
    const char* end;
    const char* p = reply + 3;
    if (*p == ' ') ++p;
    if (NumberAt(p, &end) != number || end == p) return kListingOtherNumber;
    if (*end == ' ' && IsValidUidl(end + 1)) std::snprintf(text, kReplySize, "%s", end + 1);
    return kListingOk;
}

namespace {

int RetrieveInStep(ConnHandle handle, uint32_t number, const char* fileName, ReservedMessageFile* reserved,
                   bool reportProgress) {
    RetrievalTarget target(fileName, reserved);
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kTransferLost;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    uint32_t size = 0;
    switch (Pop3ListOne(c, number, &size)) {
    case kCommandOk:
        break;
    case kCommandRefused:
        return kTransferRefused;  // the server refused to tell the message's size: refused
    default:
        return kTransferLost;  // the connection failed
    }
    char command[32];
    std::snprintf(command, sizeof command, "RETR %u", number);
    char reply[kReplySize];
    if (!SendCommand(c, command) || ReadLine(c, reply, sizeof reply) != 1) return kTransferLost;
    if (IsNegative(reply)) return kTransferRefused;
    if (!IsPositive(reply)) return kTransferLost;
    return target.Receive(c, number, size, reportProgress);
}

}  // namespace

int Pop3Retrieve(ConnHandle handle, uint32_t number, const char* fileName, bool reportProgress) {
    return RetrieveInStep(handle, number, fileName, nullptr, reportProgress);
}

int Pop3RetrieveReserved(ConnHandle handle, uint32_t number, ReservedMessageFile* file, bool reportProgress) {
    return RetrieveInStep(handle, number, nullptr, file, reportProgress);
}

int Pop3Capabilities(ConnHandle handle, bool* pipelining) {
    *pipelining = false;
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kListingRefused;
    char reply[kLongReplySize];
    if (!SendCommand(c, "CAPA") || ReadLine(c, reply, sizeof reply) != 1) return FatalOr(c, kListingRefused);
    if (!IsPositive(reply)) return kListingRefused;  // an older server: one command at a time
    // One capability a line, its name first; the list ends with ".".
    char line[kReplySize];
    for (;;) {
        if (ReadLine(c, line, sizeof line) != 1) {
            *pipelining = false;
            return FatalOr(c, kListingRefused);
        }
        if (line[0] == '.' && line[1] == 0) return kListingOk;
        size_t name = std::strcspn(line, " \t");
        if (name == 10 && CompareNoCaseN(line, "PIPELINING", 10) == 0) *pipelining = true;
    }
}

int Pop3SendRetrieve(ConnHandle handle, uint32_t number) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kCommandSendFailed;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    char commands[64];
    int length = std::snprintf(commands, sizeof commands, "LIST %u\r\nRETR %u\r\n", number, number);
    return SendAll(c, commands, length) == length ? kCommandOk : kCommandSendFailed;
}

namespace {

int ReceiveRetrieval(ConnHandle handle, uint32_t number, const char* fileName, ReservedMessageFile* reserved,
                     bool reportProgress) {
    RetrievalTarget target(fileName, reserved);
    fileName = target.name();
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kTransferLost;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    // Both replies are read whatever the first says: the RETR went out with
    // the LIST, and its reply (and message) must not be left for the next
    // command.
    char reply[kReplySize];
    if (ReadLine(c, reply, sizeof reply) != 1) return kTransferLost;
    bool listed = IsPositive(reply);
    uint32_t size = 0;
    if (listed) {
        const char* end;
        NumberAt(reply + 3, &end);
        size = NumberAt(end, nullptr);
    } else {
        ReportConnStatus(c, CZ("Chyba: %s"), reply);
    }
    if (ReadLine(c, reply, sizeof reply) != 1) return kTransferLost;
    if (IsNegative(reply)) return kTransferRefused;
    if (!IsPositive(reply)) return kTransferLost;
    if (!listed || fileName == nullptr) {
        // Refused by LIST, or not wanted: read to its end and thrown away.
        char line[kMessageLineSize];
        if (!SkipLines(c, line, sizeof line)) return kTransferLost;
        return listed ? kTransferOk : kTransferRefused;
    }
    return target.Receive(c, number, size, reportProgress);
}

}  // namespace

int Pop3ReceiveRetrieve(ConnHandle handle, uint32_t number, const char* fileName, bool reportProgress) {
    return ReceiveRetrieval(handle, number, fileName, nullptr, reportProgress);
}

int Pop3ReceiveRetrieveReserved(ConnHandle handle, uint32_t number, ReservedMessageFile* file,
                                bool reportProgress) {
    return ReceiveRetrieval(handle, number, nullptr, file, reportProgress);
}

namespace {

// "DELE number" with its status texts: false (the failure told) when it
// could not be sent.
bool SendDelete(Connection* c, uint32_t number) {
    ReportConnStatus(c, CZ("Mažu zásilku č. %u..."), number);
    char command[32];
    std::snprintf(command, sizeof command, "DELE %u", number);
    if (SendCommand(c, command)) return true;
    char error[256];
    ReportConnStatus(c, CZ("Chyba při výmazu zásilky: %s"), ErrorText(error, c->lastError));
    return false;
}

}  // namespace

int Pop3SendDelete(ConnHandle handle, uint32_t number) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kCommandSendFailed;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    return SendDelete(c, number) ? kCommandOk : kCommandSendFailed;
}

int Pop3ReceiveDelete(ConnHandle handle, uint32_t number) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kCommandNoReply;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    return DeleteReply(c, number);
}

namespace {

// "TOP number 0" and the head into file (fileName: for the status text when
// the file could not be created).  Results as Pop3Top.
template <typename File>
int TopInto(ConnHandle handle, uint32_t number, File* file, const char* fileName) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kTransferLost;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    char* line = static_cast<char*>(TrackedMalloc(kTopLineSize));
    if (line == nullptr) return kTransferNoMemory;
    struct Release {
        char* p;
        ~Release() { TrackedFree(p); }
    } release{line};
    char command[32];
    std::snprintf(command, sizeof command, "TOP %u 0", number);
    if (!SendCommand(c, command) || ReadLine(c, line, kReplySize) != 1) return kTransferLost;
    if (IsNegative(line)) return kTransferRefused;
    if (!IsPositive(line)) return kTransferLost;
    if (!file->opened()) ReportConnStatus(c, CZ("Chyba při založení výstupního souboru '%s'."), fileName);
    return ReceiveLines(c, line, kTopLineSize, file, [](uint32_t) {});
}

// MessageFile made only once TOP was answered.
struct LateMessageFile {
    const char* name;
    std::optional<MessageFile> file;
    bool opened() {
        if (!file) file.emplace(name);
        return file->opened();
    }
    bool PutLine(const char* text, size_t length, bool lineEnd = true) { return file->PutLine(text, length, lineEnd); }
    bool Finish() { return file->Finish(); }
    void Discard() { file->Discard(); }
};

}  // namespace

int Pop3Top(ConnHandle handle, uint32_t number, const char* fileName) {
    LateMessageFile file{fileName, {}};
    return TopInto(handle, number, &file, fileName);
}

int Pop3Delete(ConnHandle handle, uint32_t number) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kCommandSendFailed;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    return SendDelete(c, number) ? DeleteReply(c, number) : kCommandSendFailed;
}

int Pop3GetIdentity(ConnHandle handle, uint32_t number, char** from, char** subject, uint32_t* size,
                    uint32_t* date, char** identity) {
    *from = *subject = *identity = nullptr;
    *date = 0;
    switch (Pop3ListOneGuarded(handle, number, size)) {
    case kCommandOk:
        break;
    case kCommandRefused:
        return kHeadRefused;
    case kPop3Busy:
        return kPop3Busy;
    default:
        return kHeadLost;
    }
    HeadText head;
    int result = TopInto(handle, number, &head, "");
    if (result == 0) result = head.Info(from, subject, date, identity);
    return result;
}

int Pop3SendIdentity(ConnHandle handle, uint32_t number) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kCommandSendFailed;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    char commands[64];
    int length = std::snprintf(commands, sizeof commands, "LIST %u\r\nTOP %u 0\r\n", number, number);
    return SendAll(c, commands, length) == length ? kCommandOk : kCommandSendFailed;
}

int Pop3ReceiveIdentity(ConnHandle handle, uint32_t number, char** from, char** subject, uint32_t* size,
                        uint32_t* date, char** identity) {
    *from = *subject = *identity = nullptr;
    *date = 0;
    *size = 0;
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return kHeadLost;
    BusyScope busy(c);
    if (busy.refused()) return kPop3Busy;
    char line[kTopLineSize];
    if (ReadLine(c, line, kReplySize) != 1) return kHeadLost;
    bool listed = IsPositive(line);
    if (listed) {
        const char* end;
        NumberAt(line + 3, &end);
        *size = NumberAt(end, nullptr);
    } else {
        ReportConnStatus(c, CZ("Chyba: %s"), line);
    }
    if (ReadLine(c, line, kReplySize) != 1) return kHeadLost;
    if (IsNegative(line)) return kHeadRefused;
    if (!IsPositive(line)) return kHeadLost;
    if (!listed) {
        // Refused by LIST: the head is read and thrown away, so the replies
        // stay in step.
        if (!SkipLines(c, line, kTopLineSize)) return kHeadLost;
        return kHeadRefused;
    }
    HeadText head;
    int result = ReceiveLines(c, line, kTopLineSize, &head, [](uint32_t) {});
    if (result == 0) result = head.Info(from, subject, date, identity);
    return result;
}

void Pop3Head::Clear() {
    char** texts[] = {&from, &subject, &identity};
    for (char** text : texts) {
        if (*text != nullptr) TrackedFree(*text);
        *text = nullptr;
    }
    size = date = 0;
}

int Pop3GetIdentity(ConnHandle handle, uint32_t number, Pop3Head* head) {
    head->Clear();
    return Pop3GetIdentity(handle, number, &head->from, &head->subject, &head->size, &head->date, &head->identity);
}

int Pop3ReceiveIdentity(ConnHandle handle, uint32_t number, Pop3Head* head) {
    head->Clear();
    return Pop3ReceiveIdentity(handle, number, &head->from, &head->subject, &head->size, &head->date,
                               &head->identity);
}

int Pop3FillIdentities(ConnHandle handle, POP3MessageEntry* entries, uint32_t count, bool withDetails) {
    for (uint32_t n = 1; n <= count; ++n) {
        Pop3Head head;
        int result = Pop3GetIdentity(handle, n, &head);
        if (result != kHeadOk) return result;
        POP3MessageEntry& e = entries[n - 1];
        if (e.identity) TrackedFree(e.identity);
        e.identity = Pop3Head::Take(&head.identity);
        if (withDetails) {
            if (e.from) TrackedFree(e.from);
            if (e.subject) TrackedFree(e.subject);
            e.from = Pop3Head::Take(&head.from);
            e.subject = Pop3Head::Take(&head.subject);
            e.date = head.date;
        }
    }
    return kHeadOk;
}

}  // namespace rz
