// queue_files.cpp - the incoming queue folder and the X-file/D-file pair.
//
// See queue_files.h.  The folder is decided once per entry point and created
// with its parents.  The X-file readers never fail loudly: an unreadable or
// foreign X-file, or one naming a D-file outside the queue folder, yields an
// empty D-file name; lines are read through a small buffer and kept up to a
// fixed bound, so an X-file of any size takes bounded memory.
#include "post/queue_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/locks.h"
#include "post/address_reader.h"
#include "post/internet_config_state.h"
#include "post/recipients.h"
#include "store/config.h"
#include "store/ids.h"
#include "store/zas_publish.h"

namespace rz {

namespace {

// Lines are read up to this many characters when the D-file name is derived.
constexpr size_t kDataNameLineMax = 255;

// Lines of an X-file through a small buffer: one line at a time, the line
// end (LF, with a CR before it) not kept, at most `keep` characters of a
// line kept and the rest skipped, the length of the whole line reported.
class CommandFileLines {
public:
    explicit CommandFileLines(int handle) : handle_(handle) {}
    // Over a file's contents read before (text, size bytes).
    CommandFileLines(const char* text, size_t size) : text_(text), textSize_(size) {}

    // false at the end of the file with nothing read.  *bytes is the length
    // of the line in the file, its line end included.
    bool Next(std::string* line, size_t keep, size_t* bytes) {
        line->clear();
        size_t total = 0;
        bool any = false, ended = false;
        while (!ended) {
            if (at_ == end_ && !Fill()) break;
            any = true;
            const char* start = start_ + at_;
            const char* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
            size_t piece = newline ? static_cast<size_t>(newline - start) : end_ - at_;
            if (line->size() < keep) line->append(start, std::min(piece, keep - line->size()));
            total += piece;
            at_ += piece;
            if (newline) {
                ++at_;
                ended = true;
            }
        }
        // The CR of a CR LF line end, when the line was kept whole (a cut
        // line lost it with its tail).
        if (line->size() == total && !line->empty() && line->back() == '\r') line->pop_back();
        if (bytes) *bytes = total + (ended ? 1 : 0);
        return any;
    }

private:
    bool Fill() {
        at_ = 0;
        if (text_ != nullptr) {
            // The whole text is one block, given once.
            start_ = text_;
            end_ = textSize_;
            textSize_ = 0;
            return end_ > 0;
        }
        int n = plat::Read(handle_, buffer_, sizeof buffer_);
        start_ = buffer_;
        end_ = n > 0 ? static_cast<size_t>(n) : 0;
        return end_ > 0;
    }

    int handle_ = -1;
    const char* text_ = nullptr;
    size_t textSize_ = 0;
    const char* start_ = nullptr;
    char buffer_[4096];
    size_t at_ = 0, end_ = 0;
};

// Characters of an X-file field up to its first line break.
int FieldLength(const char* field) {
    return field ? static_cast<int>(std::strcspn(field, "\r\n")) : 0;
}

// A name that stays inside the queue folder: not empty, not "." or "..",
// no "..", no path separator and no control character.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

void TrimBlanks(std::string* text) {
    size_t begin = text->find_first_not_of(" \t");
    if (begin == std::string::npos) {
        text->clear();
        return;
    }
    size_t end = text->find_last_not_of(" \t");
    *text = text->substr(begin, end - begin + 1);
}

bool EndsWithNoCase(const std::string& name, const char* suffix) {
    size_t n = std::strlen(suffix);
    return name.size() >= n && CompareNoCase(name.c_str() + name.size() - n, suffix) == 0;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

int SetUpIncomingQueue(const char* folder) {
    CallContext* call = CurrentCall();
    if (call != nullptr) call->queueReady = false;
    char wanted[kPathSize] = "";
    if (folder != nullptr && folder[0] != 0) {
        NormalisedFolder(wanted, folder);
    } else if (CallConfig() != nullptr) {
        char stored[kPathSize];
        PascalToC(stored, CallConfig()->bytes + poc::StoredMailServerFolder.offset);
        if (stored[0] != 0) {
            NormalisedFolder(wanted, stored);
            RemoveBackslash(wanted);
            // A name too long for "internet" is no queue (never the mail
            // server folder itself).
            if (std::strlen(wanted) + 10 < kPathSize) std::strcat(wanted, "/internet/");
            else wanted[0] = 0;
        }
    }
    // Outside a call there is no queue to set up.
    if (call != nullptr) std::snprintf(call->queueFolder, sizeof call->queueFolder, "%s", wanted);
    if (call == nullptr || wanted[0] == 0 || MakeFolders(wanted) != 0 || !FolderExists(wanted)) {
        LogText("%s", CZ("Chyba: Adresář s frontou Internet zásilek\n"));
        LogText(CZ("       '%s' neexistuje a nelze založit.\n"), wanted);
        return kIncomingQueueMissing;
    }
    call->queueReady = true;
    return kIncomingQueueReady;
}

namespace {

void DataFileNameFromLines(CommandFileLines& lines, char* name, const char* xFileName, const char* uucpNodeName) {
    try {
        std::string line;
        size_t bytes = 0;
        if (!lines.Next(&line, kDataNameLineMax, &bytes)) return;
        std::string result;
        if (line == "XFILE") {
            char bare[kPathSize];
            FileName(bare, xFileName);
            size_t n = std::strlen(bare);
            if (n == 0) return;
            bare[n - 1] = 'd';
            // The X-file's own name, found in the queue folder: its pair is
            // beside it.
            std::memcpy(name, bare, n + 1);
            return;
        } else {
            // A UUCP X-file names its data file on an "F D.<node><name>" line.
            while (line.empty() || (line[0] != 'F' && line[0] != 'f')) {
                if (!lines.Next(&line, kDataNameLineMax, &bytes)) return;
            }
            // A reference too long for the line, or one that could reach out
            // of the queue folder, names no file here: the pair stays queued.
            if (bytes > kDataNameLineMax + 2) return;
            std::string reference = line.size() > 4 ? line.substr(4) : std::string();
            TrimBlanks(&reference);
            if (!IsPlainFileName(reference)) return;
            if (uucpNodeName == nullptr) RefreshInternetConfig();
            std::string node = uucpNodeName != nullptr ? uucpNodeName : HeldUucpNodeName();
            if (!node.empty() && reference.size() >= node.size() &&
                CompareNoCaseN(reference.c_str(), node.c_str(), node.size()) == 0)
                reference.erase(0, node.size());
            if (reference.size() > 7) reference.resize(7);
            size_t n = reference.size();
            if (n == 0) return;  // nothing left to name the file by
            // The case mask keeps a case-sensitive UUCP name distinct on a
            // file system that ignores case: one bit per lowercase letter
            // among the last four characters (all of them when fewer).
            unsigned mask = 0;
            for (size_t i = n >= 4 ? n - 4 : 0; i < n; ++i) {
                mask <<= 1;
                if (reference[i] >= 'a' && reference[i] <= 'z') mask += 1;
            }
            char digit[4];
            std::snprintf(digit, sizeof digit, "%x", mask);
            result = digit + reference + ".d";
        }
        if (!IsPlainFileName(result) || result.size() >= kPathSize) return;
        std::memcpy(name, result.c_str(), result.size() + 1);
    } catch (const std::bad_alloc&) {
        name[0] = 0;
    }
}

}  // namespace

void GetDataFileName(int handle, char* name, const char* xFileName, const char* uucpNodeName) {
    name[0] = 0;
    if (handle < 0 || xFileName == nullptr) return;
    if (plat::Seek(handle, 0, SEEK_SET) < 0) return;
    CommandFileLines lines(handle);
    DataFileNameFromLines(lines, name, xFileName, uucpNodeName);
}

void GetDataFileNameFromText(const std::string& text, char* name, const char* xFileName, const char* uucpNodeName) {
    name[0] = 0;
    if (xFileName == nullptr) return;
    CommandFileLines lines(text.data(), text.size());
    DataFileNameFromLines(lines, name, xFileName, uucpNodeName);
}

int ReadCommandFileText(int handle, size_t max, std::string* text) {
    text->clear();
    if (plat::Seek(handle, 0, SEEK_SET) < 0) return kCommandTextBroken;
    constexpr size_t kBlock = 4096;
    for (;;) {
        size_t have = text->size();
        if (have > max) {
            text->clear();
            return kCommandTextTooLarge;
        }
        text->resize(have + kBlock);
        int n = plat::Read(handle, &(*text)[have], static_cast<unsigned>(kBlock));
        text->resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n < 0) return kCommandTextBroken;
        if (n < static_cast<int>(kBlock)) return kCommandTextWhole;
    }
}

bool IsOwnFormCommandFile(const char* xFilePath) {
    TrackedFile file(xFilePath, plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return false;
    CommandFileLines lines(file.get());
    std::string line;
    size_t bytes = 0;
    return lines.Next(&line, kDataNameLineMax, &bytes) && line == "XFILE";
}

void GetDataFileNameOf(const char* xFilePath, char* name, const char* uucpNodeName) {
    name[0] = 0;
    int handle = TrackedOpen(xFilePath, plat::kRdOnly | plat::kBinary);
    if (handle < 0) return;
    GetDataFileName(handle, name, xFilePath, uucpNodeName);
    TrackedClose(handle);
}

void XFileNameFor(const char* dFilePath, char* xFilePath, size_t capacity) {
    std::snprintf(xFilePath, capacity, "%s", dFilePath);
    size_t n = std::strlen(xFilePath);
    if (n > 0) xFilePath[n - 1] = 'x';
}

namespace {

// The two lines of the own form, each ended by lineEnd.
std::string OwnFormLines(const char* field1, const char* field2, const char* lineEnd) {
    std::string text = "XFILE";
    text += lineEnd;
    text += "P ";
    text.append(field1 ? field1 : "", FieldLength(field1));
    text += ' ';
    text.append(field2 ? field2 : "", FieldLength(field2));
    text += lineEnd;
    return text;
}

}  // namespace

std::string CommandFileBytes(const char* field1, const char* field2) { return OwnFormLines(field1, field2, "\r\n"); }

int OpenCommandFile(const char* xFilePath, const char* field1, const char* field2) {
    std::string text = OwnFormLines(field1, field2, "\n");  // written in text mode
    int length = static_cast<int>(text.size());
    int handle = TrackedOpen(xFilePath, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kText);
    if (handle < 0) return -1;
    if (plat::Write(handle, text.data(), static_cast<unsigned>(length)) != length) {
        TrackedClose(handle);
        plat::Remove(xFilePath);
        return -1;
    }
    return handle;
}

int CloseCommandFile(int handle, bool sync) {
    bool ok = !sync || plat::Sync(handle) == 0;
    if (TrackedClose(handle) != 0) ok = false;
    return ok ? 0 : -1;
}

int WriteCommandFile(const char* xFilePath, const char* field1, const char* field2, bool sync) {
    int handle = OpenCommandFile(xFilePath, field1, field2);
    if (handle < 0) return -1;
    if (CloseCommandFile(handle, sync) != 0) {
        plat::Remove(xFilePath);
        return -1;
    }
    return 0;
}

bool QueuePairReservation::WriteData(const char* data, size_t size) {
    if (!data_.valid()) return false;
    size_t done = 0;
    while (done < size) {
        unsigned piece = static_cast<unsigned>(std::min<size_t>(size - done, 1u << 30));
        if (plat::Write(data_.get(), data + done, piece) != static_cast<int>(piece)) return false;
        done += piece;
    }
    return true;
}

bool QueuePairReservation::FinishData(bool sync) {
    if (!held_ || !data_.valid()) return false;
    bool ok = !sync || plat::Sync(data_.get()) == 0;
    if (data_.Close() != 0) ok = false;
    if (!ok) Discard();
    return ok;
}

bool QueuePairReservation::Complete(const std::function<bool(int handle)>& writeCommand, bool sync) {
    if (!held_ || !command_.valid()) return false;
    // The data file first, whole and closed: only then may the command
    // file say that it is.
    if (data_.valid() && !FinishData(sync)) return false;
    bool ok = writeCommand(command_.get());
    if (ok && sync && plat::Sync(command_.get()) != 0) ok = false;
    plat::UnlockRange(command_.get(), 0, plat::kLockToEnd);
    if (command_.Close() != 0) ok = false;
    if (!ok) {
        Discard();
        return false;
    }
    held_ = false;
    return true;
}

bool QueuePairReservation::Complete(const std::string& commandBytes, bool sync) {
    return Complete(
        [&](int handle) {
            return plat::Write(handle, commandBytes.data(), static_cast<unsigned>(commandBytes.size())) ==
                   static_cast<int>(commandBytes.size());
        },
        sync);
}

void QueuePairReservation::Discard() {
    if (!held_) return;
    held_ = false;
    // The command file goes first: a data file left alone by a failed
    // removal is cleared as stale, an X-file naming nothing would not be.
    command_.Close();
    data_.Close();
    plat::Remove(commandPath_.c_str());
    plat::Remove(dataPath_.c_str());
}

int ReserveQueuePairNamed(const char* dataPath, const char* commandPath, QueuePairReservation* pair) {
    pair->Discard();
    constexpr int kNew = plat::kWrOnly | plat::kCreat | plat::kExcl | plat::kBinary;
    TrackedFile data(dataPath, kNew, 0666);
    if (!data.valid()) return errno == EEXIST ? kPairNamesTaken : kPairNotCreated;
    TrackedFile command(commandPath, kNew, 0666);
    if (!command.valid()) {
        int error = errno;
        data.Close();
        plat::Remove(dataPath);
        errno = error;
        return error == EEXIST ? kPairNamesTaken : kPairNotCreated;
    }
    // Locked at once: a reader that locks first sees the file empty (the
    // walk passes over it; the notification sender would set it aside), so
    // the names are given up.  A file system without such locks leaves the
    // empty file to speak for itself.
    if (plat::LockRange(command.get(), 0, plat::kLockToEnd) != 0 && errno == EACCES) {
        command.Close();
        data.Close();
        plat::Remove(commandPath);
        plat::Remove(dataPath);
        return kPairNamesTaken;
    }
    pair->held_ = true;
    pair->id_ = 0;
    pair->dataPath_ = dataPath;
    pair->commandPath_ = commandPath;
    pair->data_ = std::move(data);
    pair->command_ = std::move(command);
    return kPairReserved;
}

namespace {

// Whether a message of the folder's mailbox has base (folder and the
// identifier): its header record or the draft of one exists.
bool IsMessageBase(const char* base) {
    plat::FileStatus status;
    std::string text = base;
    return plat::Status((text + ".zas").c_str(), &status) == 0 || plat::Status(ZasDraftPath(text).c_str(), &status) == 0;
}

}  // namespace

int ReserveQueuePair(const char* queueFolder, const QueuePairEndings& endings, QueuePairReservation* pair) {
    pair->Discard();
    if (queueFolder == nullptr || queueFolder[0] == 0) {
        errno = ENOENT;
        return kPairNotCreated;
    }
    for (int attempt = 0; attempt < kQueuePairAttempts; ++attempt) {
        uint32_t id = GetID();
        char base[kPathSize];
        int n = std::snprintf(base, sizeof base, "%s%8.8" PRIx32, queueFolder, id);
        if (n < 0 || static_cast<size_t>(n) + 5 >= sizeof base) {
            errno = ENAMETOOLONG;
            return kPairNotCreated;
        }
        // The queue folder is also a mailbox: a message stored there under
        // this identifier, or one being written (its record's draft), owns
        // every file of its base name.
        if (IsMessageBase(base)) continue;
        int result = ReserveQueuePairNamed((std::string(base) + endings.data).c_str(),
                                           (std::string(base) + endings.command).c_str(), pair);
        if (result == kPairNamesTaken) continue;
        if (result != kPairReserved) return result;
        // A copy that reserved the base meanwhile searched the folder for
        // its files before they were made; it holds the draft, so looking
        // again now tells.
        if (IsMessageBase(base)) {
            pair->Discard();
            continue;
        }
        pair->id_ = id;
        return result;
    }
    return kPairNamesTaken;
}

namespace {

// The envelope of an X-file as it is read: the addresses under "To" and
// "From" go straight into their readers, joined with "," as the lines come.
class CommandFileEnvelope {
public:
    CommandFileEnvelope(bool uucp, PtrList* recipients, RecipientEntryPtr* sender)
        : to_(recipients, nullptr, Options(uucp, false)), from_(nullptr, sender, Options(uucp, true)) {}

    enum class Name { None, To, From };

    void Add(Name name, const char* value, size_t length) {
        if (name == Name::None) return;
        AddressReader& reader = name == Name::To ? to_ : from_;
        bool& seen = name == Name::To ? haveTo_ : haveFrom_;
        if (seen) reader.Feed(",", 1);
        seen = true;
        reader.Feed(value, length);
    }
    void Finish() {
        to_.Finish();
        from_.Finish();
    }
    bool haveTo() const { return haveTo_; }
    bool any() const { return haveTo_ || haveFrom_; }
    bool failed() const { return to_.result() != kRecipientsOk || from_.result() != kRecipientsOk; }

private:
    static AddressReader::Options Options(bool uucp, bool single) {
        AddressReader::Options options;
        options.domainRequired = false;
        options.kind = single ? kRecipientCc : kRecipientTo;
        options.single = single;
        options.spaceSeparates = uucp;
        options.localUucpHost = HeldLocalUucpHost();
        return options;
    }

    AddressReader to_, from_;
    bool haveTo_ = false, haveFrom_ = false;
};

// The text after the "RMAIL" (else "rmail") keyword of a C line, trimmed;
// false when the line has no keyword.
bool RmailRecipients(const std::string& line, std::string* value) {
    size_t at = line.find("RMAIL");
    if (at == std::string::npos) at = line.find("rmail");
    if (at == std::string::npos) return false;
    *value = line.substr(at + 5);
    TrimBlanks(value);
    return true;
}

void TraceEnvelope(const PtrList* recipients) {
    DebugTrace(kTraceAddress, "    *From X file:\n");
    DebugTrace(kTraceAddress, "    *P1: ParseUsers: %d recipients found\n", PtrListCount(recipients));
    for (int i = 0; i < PtrListCount(recipients); ++i) {
        const RecipientEntry* entry = RecipientAt(recipients, i);
        if (entry != nullptr)
            DebugTrace(kTraceAddress, "    *recipient: %s@%s\n", entry->LocalPart.c_str(), entry->Domain.c_str());
    }
}

int ReadCommandLines(CommandFileLines& lines, PtrListPtr* recipients, RecipientEntryPtr* sender, std::string* field1,
                     std::string* field2) {
    std::string line, value;
    size_t bytes = 0;
    if (!lines.Next(&line, kLongCommandLineMax, &bytes)) return kCommandFileNoTarget;
    bool own = line == "XFILE";
    PtrListPtr list(RecipientListCreate());
    if (!list) return kCommandFileNoTarget;
    CommandFileEnvelope envelope(!own, list.get(), sender);
    using Name = CommandFileEnvelope::Name;
    Name current = Name::None;
    bool continuation = false;
    bool firstC = true;
    do {
        char first = line.empty() ? 0 : line[0];
        if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
        bool longLine = bytes > kCommandLineMax + 1;
        if (first == 'C' && !own && firstC && longLine) {
            // The long first C line of a UUCP X-file is taken whole, its line
            // breaks read as blanks; one of 64 KB or more names nobody.
            firstC = false;
            if (!RmailRecipients(line, &value)) continue;
            if (bytes >= kLongCommandLineMax) value.clear();
            std::replace(value.begin(), value.end(), '\r', ' ');
            envelope.Add(Name::To, value.data(), value.size());
            current = Name::To;
            continuation = true;
            continue;
        }
        if (line.size() > kCommandLineMax) {
            // A longer line keeps its addresses up to the last separator
            // within the bound: an address is never cut into another one.
            line.resize(kCommandLineMax);
            size_t cut = line.find_last_of(own ? "," : ", \t");
            line.resize(cut == std::string::npos ? 1 : cut);
        }
        if (first == 'C') {
            firstC = false;
            if (!RmailRecipients(line, &value)) continue;
            envelope.Add(Name::To, value.data(), value.size());
            current = Name::To;
            continuation = true;
        } else if (own && first == 'P') {
            continuation = false;
            std::string fields = line.substr(1);
            TrimBlanks(&fields);
            size_t space = fields.find(' ');
            *field1 = fields.substr(0, space);
            *field2 = space == std::string::npos ? std::string() : fields.substr(space + 1);
            TrimBlanks(field1);
            TrimBlanks(field2);
        } else if (own && (first == 'R' || first == 'S')) {
            value = line.substr(1);
            TrimBlanks(&value);
            current = first == 'R' ? Name::To : Name::From;
            envelope.Add(current, value.data(), value.size());
            continuation = true;
        } else if (first == ' ' || first == '\t') {
            if (continuation) envelope.Add(current, line.data(), line.size());
        } else {
            continuation = false;
        }
    } while (lines.Next(&line, kLongCommandLineMax, &bytes));
    envelope.Finish();
    if (envelope.failed()) return kCommandFileNoTarget;
    if (!envelope.any()) return field1->empty() ? kCommandFileNoTarget : kCommandFileHasTarget;
    TraceEnvelope(list.get());
    int count = PtrListCount(list.get());
    bool named = envelope.haveTo();
    if (named) *recipients = std::move(list);
    if (count > 0) return kCommandFileHasTarget;
    // A sender line alone names nobody: the P line's target still holds.
    return !named && !field1->empty() ? kCommandFileHasTarget : kCommandFileNoTarget;
}

}  // namespace

namespace {

int ReadCommandLinesGuarded(CommandFileLines& lines, PtrListPtr* recipients, RecipientEntryPtr* sender,
                            std::string* field1, std::string* field2) {
    RefreshInternetConfig();
    try {
        return ReadCommandLines(lines, recipients, sender, field1, field2);
    } catch (const std::bad_alloc&) {
        recipients->reset();
        sender->reset();
        return kCommandFileNoTarget;
    }
}

}  // namespace

int ReadCommandFile(int handle, PtrListPtr* recipients, RecipientEntryPtr* sender, std::string* field1,
                    std::string* field2) {
    recipients->reset();
    sender->reset();
    field1->clear();
    field2->clear();
    if (handle < 0 || plat::Seek(handle, 0, SEEK_SET) < 0) return kCommandFileNoTarget;
    CommandFileLines lines(handle);
    return ReadCommandLinesGuarded(lines, recipients, sender, field1, field2);
}

int ReadCommandText(const std::string& text, PtrListPtr* recipients, RecipientEntryPtr* sender, std::string* field1,
                    std::string* field2) {
    recipients->reset();
    sender->reset();
    field1->clear();
    field2->clear();
    CommandFileLines lines(text.data(), text.size());
    return ReadCommandLinesGuarded(lines, recipients, sender, field1, field2);
}

namespace {

// A D-file name as the receive driver makes it: eight hexadecimal digits
// and ".d".
bool IsQueueDataFileName(const std::string& name) {
    if (name.size() != 10 || !EndsWithNoCase(name, ".d")) return false;
    for (size_t i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The value of a name's first eight characters when they are hex digits
// followed by its only dot (as in "0123abcd.x"); false otherwise.
bool HexBase(std::string_view name, uint32_t* value) {
    if (name.size() < 10 || name[8] != '.' || name.find('.', 9) != std::string_view::npos) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
        char c = name[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = v << 4 | digit;
    }
    *value = v;
    return true;
}

}  // namespace

void QueueNames::push_back(const char* name) {
    size_t size = std::strlen(name) + 1;
    if (used_ + size > kBlock) {
        // A name longer than a block gets a block of its own.
        blocks_.emplace_back(new char[size > kBlock ? size : kBlock]);
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, name, size);
    used_ += size;
    if (size > kBlock) used_ = kBlock;
    names_.push_back(at);
}

bool ListIncomingQueue(const char* queueFolder, QueueListing* listing) {
    *listing = QueueListing{};
    if (queueFolder == nullptr || queueFolder[0] == 0) return false;
    // Only names with one of the walk's endings (or the split prefix) are
    // looked at further.
    auto wanted = [](const char* name) {
        size_t n = std::strlen(name);
        auto ends = [&](const char* suffix, size_t k) { return n >= k && CompareNoCase(name + n - k, suffix) == 0; };
        return ends(".d", 2) || ends(".x", 2) || ends(".xxx", 4) || CompareNoCaseN(name, "split.", 6) == 0;
    };
    try {
        int rc = plat::ListFolderNames(queueFolder, wanted, [&](const char* name, bool isFolder) {
            if (isFolder) {
                const char* dot = std::strrchr(name, '.');
                if (CompareNoCaseN(name, "split.", 6) == 0 && dot && std::strlen(dot + 1) == 3)
                    listing->splitSuffixes.emplace_back(dot + 1);
            } else if (IsQueueDataFileName(name)) {
                listing->dataFiles.push_back(name);
            } else if (EndsWithNoCase(name, ".x")) {
                listing->commandFiles.push_back(name);
            } else if (EndsWithNoCase(name, ".xxx")) {
                listing->setAside.push_back(name);
            }
        });
        if (rc != 0) return false;
    } catch (const std::bad_alloc&) {
        *listing = QueueListing{};
        return false;
    }
    return true;
}

int RemoveStaleDataFiles(const char* queueFolder) {
    if (queueFolder == nullptr || queueFolder[0] == 0) return 0;
    QueueListing listing;
    if (!ListIncomingQueue(queueFolder, &listing)) return 0;
    return RemoveStaleDataFiles(queueFolder, listing);
}

namespace {

// A D-file with its own X-file, both older than kStaleDataFileAge and the
// X-file empty: the pair's writer died before it wrote the X-file.
bool AbandonedPair(const std::string& dPath, time_t now) {
    char xPath[kPathSize * 2];
    XFileNameFor(dPath.c_str(), xPath, sizeof xPath);
    plat::FileStatus x, d;
    if (plat::Status(xPath, &x) != 0 || !x.isRegular || x.size != 0 || now - x.modified <= kStaleDataFileAge)
        return false;
    return plat::Status(dPath.c_str(), &d) == 0 && d.isRegular && now - d.modified > kStaleDataFileAge;
}

// Removes an abandoned pair: its X-file first, under a lock that shows no
// writer is at work on it and once more found empty; then the D-file (left
// alone, it would be removed as stale later).  true when the D-file went.
bool RemoveAbandonedPair(const std::string& dPath) {
    char xPath[kPathSize * 2];
    XFileNameFor(dPath.c_str(), xPath, sizeof xPath);
    TrackedFile x(xPath, plat::kRdWr | plat::kBinary);
    if (!x.valid() || plat::LockRange(x.get(), 0, plat::kLockToEnd) != 0) return false;
    if (plat::Length(x.get()) != 0 || plat::Remove(xPath) != 0) return false;
    x.Close();
    return plat::Remove(dPath.c_str()) == 0;
}

}  // namespace

int RemoveStaleDataFiles(const char* queueFolder, const QueueListing& listing) {
    if (queueFolder == nullptr || queueFolder[0] == 0 || listing.dataFiles.empty()) return 0;
    std::string folder = queueFolder;
    time_t now = plat::Now();
    std::vector<std::string> stale, abandoned;
    try {
        // A D-file beside its own X-file (the usual case: every pair of a
        // walk) is named by its base name, which needs no look at any file
        // but its X-file's status (an empty one may have been left by a
        // writer that died); only an old D-file without one makes the
        // X-files worth opening.  A D-file's name is eight hex digits, so
        // only X-files whose base name is eight hex digits can be its own:
        // their bases are kept as numbers, sorted (four bytes a pair,
        // however long the queue).
        std::vector<uint32_t> own, setAside;
        uint32_t base = 0;
        for (const char* name : listing.commandFiles)
            if (HexBase(name, &base)) own.push_back(base);
        for (const char* name : listing.setAside)
            if (HexBase(name, &base)) setAside.push_back(base);
        std::sort(own.begin(), own.end());
        std::sort(setAside.begin(), setAside.end());
        for (const char* name : listing.dataFiles) {
            if (HexBase(name, &base)) {
                if (std::binary_search(setAside.begin(), setAside.end(), base)) continue;
                if (std::binary_search(own.begin(), own.end(), base)) {
                    if (AbandonedPair(folder + name, now)) abandoned.push_back(name);
                    continue;
                }
            }
            plat::FileStatus status;
            if (plat::Status((folder + name).c_str(), &status) != 0 || status.isFolder) continue;
            if (now - status.modified <= kStaleDataFileAge) continue;
            stale.push_back(name);
        }
        if (stale.empty() && abandoned.empty()) return 0;
        std::unordered_set<std::string> named;  // lower case
        for (const auto* names : {&listing.commandFiles, &listing.setAside}) {
            for (const char* name : *names) {
                int handle = TrackedOpen((folder + name).c_str(), plat::kRdOnly | plat::kBinary);
                if (handle < 0) return 0;  // what this X-file names is unknown: remove nothing now
                char dName[kPathSize];
                GetDataFileName(handle, dName, name);
                TrackedClose(handle);
                if (dName[0] != 0) named.insert(Lower(dName));
            }
        }
        auto isNamed = [&](const std::string& name) { return named.count(Lower(name)) != 0; };
        stale.erase(std::remove_if(stale.begin(), stale.end(), isNamed), stale.end());
        abandoned.erase(std::remove_if(abandoned.begin(), abandoned.end(), isNamed), abandoned.end());
    } catch (const std::bad_alloc&) {
        return 0;
    }
    int removed = 0;
    for (const std::string& name : stale) {
        std::string path = folder + name;
        // Its X-file may have been written, or set aside as ".xxx", since
        // the folder was listed.
        char xPath[kPathSize * 2];
        XFileNameFor(path.c_str(), xPath, sizeof xPath);
        if (FileExists(xPath) || FileExists((std::string(xPath) + "xx").c_str())) continue;
        if (plat::Remove(path.c_str()) == 0) {
            ++removed;
            LogText(CZ("Odstraněn datový soubor bez příkazového souboru: '%s'\n"), path.c_str());
        }
    }
    for (const std::string& name : abandoned) {
        std::string path = folder + name;
        if (RemoveAbandonedPair(path)) {
            ++removed;
            LogText(CZ("Odstraněn datový soubor s prázdným příkazovým souborem: '%s'\n"), path.c_str());
        }
    }
    return removed;
}

}  // namespace rz
