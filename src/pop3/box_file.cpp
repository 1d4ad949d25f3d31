// box_file.cpp - finding, creating, reading, appending to and rewriting the
// POP3 box files (see box_file.h).
#include "pop3/box_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/buffered_file.h"
#include "net/server_target.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "pop3/md5.h"
#include "pop3/message_identity.h"
#include "pop3/uidl.h"

namespace rz {

namespace {

using namespace box_entry;

constexpr int kNoteMax = 300;  // a note's length at most: a file name and CR LF

// A fixed-width hex field of an entry line; characters missing at the end of
// a short line count as absent.
uint32_t HexField(const char* entry, size_t offset, size_t width) {
    size_t length = std::strlen(entry);
    if (length <= offset) return 0;
    char field[9] = {0};
    size_t n = length - offset < width ? length - offset : width;
    std::memcpy(field, entry + offset, n);
    return HexValue(field);
}

// The UIDL's length as it can be taken from this line.
size_t UidlLengthOf(const char* entry) {
    size_t length = std::strlen(entry);
    if (length <= kUidlOffset) return 0;
    size_t n = HexField(entry, kUidlLengthOffset, kUidlLengthWidth);
    return n < length - kUidlOffset ? n : length - kUidlOffset;
}

bool WriteAll(int handle, const char* text, size_t length) {
    return plat::Write(handle, text, static_cast<unsigned>(length)) == static_cast<int>(length);
}

// The account key and its line end in one write: a process killed between
// two writes would leave a key without its line end, which the file's
// first entry would then extend, so that the file no longer names its
// account.
bool WriteKeyLine(int handle, const char* key) {
    std::string line = std::string(key) + "\n";
    return WriteAll(handle, line.data(), line.size());
}

// snprintf's result: the text was not cut.
template <size_t N>
bool FitsIn(const char (&)[N], int written) {
    return written >= 0 && static_cast<size_t>(written) < N;
}

// The folder part of path (through its last '/'), for syncing it.
void FolderOf(const char* path, char* folder) {
    std::snprintf(folder, kPathSize, "%s", path);
    char* slash = std::strrchr(folder, '/');
    if (slash != nullptr) slash[1] = 0;
    else std::strcpy(folder, "./");
}

}  // namespace

char* BoxAccountKey(const char* user, const char* server) {
    if (user == nullptr) user = "";
    if (server == nullptr) server = "";
    // The scheme says how the server is reached, not which account it is:
    // an account moved from "host" to "tls://host" keeps its box.
    std::string plain;
    SchemeOf(server, &plain);
    server = plain.c_str();
    size_t length = std::strlen(server) + 1 + std::strlen(user);
    char* key = static_cast<char*>(TrackedMalloc(length + 1));
    if (key == nullptr) return nullptr;
    std::snprintf(key, length + 1, "%s&%s", server, user);
    UpperTextN(key, std::strlen(server));
    return key;
}

void BoxFilePrefix(const char* user, char prefix[5]) {
    if (user == nullptr) user = "";
    size_t n = 0;
    for (; n < 4 && user[n] != 0; ++n) {
        unsigned char c = static_cast<unsigned char>(user[n]);
        prefix[n] = (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) ? '_' : user[n];
    }
    prefix[n] = 0;
}

namespace {

// The prefix earlier versions gave box files: dots became '_' as well.
void OldBoxFilePrefix(const char* user, char prefix[5]) {
    BoxFilePrefix(user, prefix);
    for (char* p = prefix; *p != 0; ++p)
        if (*p == '.') *p = '_';
}

// Whether the file at path is a box file of the account key: its first
// line (up to kBoxLineMax characters) is the key exactly.  A file that
// cannot be opened is not.
bool HoldsKey(const char* path, const char* key) {
    TrackedFile file(path, plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return false;
    auto line = std::make_unique<char[]>(kBoxLineMax + 1);
    auto reader = std::make_unique<BufferedFile>();
    ReaderInit(reader.get(), 0);
    return ReaderReadLine(file.get(), line.get(), reader.get(), kBoxLineMax) != 0 &&
           std::strcmp(line.get(), key) == 0;
}

// The first box file of the queue folder named prefix + "*.pmx" whose key
// line is key: 0 with *path set; 1 none.
int FindBoxFile(const char* prefix, const char* key, char* path) {
    char mask[kPathSize];
    if (!FitsIn(mask, std::snprintf(mask, kPathSize, "%s%s*.pmx", InternetQueueFolder(), prefix))) return kBoxNotFound;
    FindRecord record;
    int found = TrackedFindFirst(mask, &record);
    while (found == 0) {
        int written = std::snprintf(path, kPathSize, "%s%s", InternetQueueFolder(), record.name);
        if (written > 0 && static_cast<size_t>(written) < kPathSize && HoldsKey(path, key)) {
            TrackedFindClose(&record);
            return 0;
        }
        found = TrackedFindNext(&record);
    }
    TrackedFindClose(&record);
    return kBoxNotFound;
}

// A box file found under the old prefix is renamed to the new one (the same
// four digits), so that the account keeps its history; when that name is
// taken or the rename fails, the file is used where it is.
void MoveToNewPrefix(char* path, const char* prefix) {
    size_t folderLength = std::strlen(InternetQueueFolder());
    size_t prefixLength = std::strlen(prefix);
    if (std::strlen(path) < folderLength + prefixLength) return;
    char target[kPathSize];
    std::snprintf(target, sizeof target, "%s", path);
    std::memcpy(target + folderLength, prefix, prefixLength);
    if (FileExists(target)) return;
    if (plat::Rename(path, target) == 0) std::snprintf(path, kPathSize, "%s", target);
}

// The name note of an account: a small file beside its box file that holds
// the box file's name (the name alone, then CR LF), so that the box file is
// found by opening two files instead of listing the queue folder, which
// also holds the user's stored letters and may list a hundred thousand
// names.  It is named like the account's lock file, with ".pmn": the
// prefix, sixteen hex digits of the MD5 of the account key.  A note is only
// a hint: the file it names is used only when that name still matches the
// prefix's "*.pmx" and the file's first line is the account key; otherwise
// (no note, a note cut short, a box file removed or renamed) the folder is
// listed as before and the note is written anew.  Losing a note therefore
// costs one listing, never a box.
bool NotePath(const char* key, const char* prefix, char* path) {
    char digest[33];
    Md5Hex(key, std::strlen(key), digest);
    int written = std::snprintf(path, kPathSize, "%s%s%.16s.pmn", InternetQueueFolder(), prefix, digest);
    return written >= 0 && static_cast<size_t>(written) < kPathSize;
}

// The box file the note names, when it is one of the account: true with
// path set.
bool BoxFromNote(const char* key, const char* prefix, char* path) {
    char note[kPathSize];
    if (!NotePath(key, prefix, note)) return false;
    TrackedFile file(note, plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return false;
    char text[kNoteMax + 1];
    int n = plat::Read(file.get(), text, kNoteMax);
    if (n <= 2) return false;
    text[n] = 0;
    char* end = std::strstr(text, "\r\n");
    if (end == nullptr || end[2] != 0) return false;  // cut short, or not a note
    *end = 0;
    char mask[kPathSize];
    if (!FitsIn(mask, std::snprintf(mask, kPathSize, "%s*.pmx", prefix))) return false;
    if (std::strpbrk(text, "/\\") != nullptr || !plat::MatchWildcard(mask, text)) return false;
    if (!FitsIn(note, std::snprintf(note, kPathSize, "%s%s", InternetQueueFolder(), text))) return false;
    if (!HoldsKey(note, key)) return false;
    std::snprintf(path, kPathSize, "%s", note);
    return true;
}

// Notes the box file at path (in the queue folder) as the account's.  A
// note that cannot be written changes nothing but the next lookup's cost.
void WriteNote(const char* key, const char* prefix, const char* path) {
    size_t folderLength = std::strlen(InternetQueueFolder());
    if (std::strncmp(path, InternetQueueFolder(), folderLength) != 0) return;
    char note[kPathSize];
    if (!NotePath(key, prefix, note)) return;
    std::string text = std::string(path + folderLength) + "\r\n";
    if (text.size() > kNoteMax) return;
    TrackedFile file(note, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0666);
    if (file.valid()) WriteAll(file.get(), text.data(), text.size());
}

}  // namespace

int GetPOP3BoxFileName(char** name, const char* user, const char* server) {
    // Without a queue folder there is no box file (and none is looked for
    // in whatever the current folder happens to be).
    if (InternetQueueFolder()[0] == 0) return kBoxNotFound;
    TrackedText key(BoxAccountKey(user, server));
    if (!key) return kBoxNoMemory;
    char prefix[5], oldPrefix[5];
    BoxFilePrefix(user, prefix);
    OldBoxFilePrefix(user, oldPrefix);
    char path[kPathSize];
    if (!BoxFromNote(key.get(), prefix, path)) {
        int found = FindBoxFile(prefix, key.get(), path);
        if (found != 0 && std::strcmp(prefix, oldPrefix) != 0) {
            found = FindBoxFile(oldPrefix, key.get(), path);
            if (found == 0) MoveToNewPrefix(path, prefix);
        }
        if (found != 0) return kBoxNotFound;
        WriteNote(key.get(), prefix, path);
    }
    *name = TrackedStrDup(path);
    return *name != nullptr ? kBoxOk : kBoxNoMemory;
}

int GetNewPOP3BoxFile(char** name, const char* user, const char* server) {
    TrackedText key(BoxAccountKey(user, server));
    if (!key) return kBoxNoMemory;
    char path[kPathSize];
    if (*name != nullptr) {
        std::snprintf(path, sizeof path, "%s", *name);
    } else {
        // The four digits start at the calendar time and count up until the
        // name is free.
        if (InternetQueueFolder()[0] == 0) return kBoxNotFound;
        char prefix[5];
        BoxFilePrefix(user, prefix);
        // The name is taken by an exclusive creation, so that two calls
        // making a box file at the same moment never share (and truncate)
        // one file.
        unsigned counter = static_cast<unsigned>(plat::Now()) & 0xFFFF;
        TrackedFile created;
        for (unsigned tries = 0; tries < 0x10000 && !created.valid();
             ++tries, counter = (counter + 1) & 0xFFFF) {
            if (!FitsIn(path, std::snprintf(path, sizeof path, "%s%s%4.4x.pmx", InternetQueueFolder(),
                                            prefix, counter)))
                return kBoxNotFound;
            if (FileExists(path)) continue;
            created = TrackedFile(path, plat::kWrOnly | plat::kCreat | plat::kExcl | plat::kText);
        }
        if (!created.valid()) return kBoxNotFound;
        bool ok = WriteKeyLine(created.get(), key.get());
        if (created.Close() != 0) ok = false;
        if (!ok) {
            plat::Remove(path);
            return kBoxNotFound;
        }
        WriteNote(key.get(), prefix, path);
        *name = TrackedStrDup(path);
        return *name != nullptr ? kBoxOk : kBoxNoMemory;
    }
    TrackedFile file(path, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kText);
    if (!file.valid()) return kBoxNotFound;
    bool ok = WriteKeyLine(file.get(), key.get());
    if (file.Close() != 0) ok = false;
    if (!ok) {
        plat::Remove(path);
        return kBoxNotFound;
    }
    if (*name == nullptr) {
        *name = TrackedStrDup(path);
        if (*name == nullptr) return kBoxNoMemory;
    }
    return 0;
}

namespace {

int ArrivalLine(const char* messageFile, const char* uidl, const char* identity, int deleteAtOnce,
                TrackedText* line);

// The box file of the account found, or else made: 0 with *path set (a
// TrackedMalloc'd copy) and *created telling which.
int FindOrMakeBoxFile(const char* user, const char* server, char** path, bool* created) {
    *created = false;
    char* found = nullptr;
    int r = GetPOP3BoxFileName(&found, user, server);
    if (r == kBoxNoMemory) return kBoxNoMemory;
    if (r != 0) {
        found = nullptr;
        r = GetNewPOP3BoxFile(&found, user, server);
        if (r != 0) return r;
        *created = true;
    }
    *path = found;
    return 0;
}

// The line and its CR LF as one record; null when memory ran out.
char* BoxRecord(const char* line, size_t length) {
    char* record = static_cast<char*>(TrackedMalloc(length + 3));
    if (record == nullptr) return nullptr;
    std::memcpy(record, line, length);
    std::memcpy(record + length, "\r\n", 3);
    return record;
}

bool IsOneLine(const char* line) { return line[0] != 0 && std::strpbrk(line, "\r\n") == nullptr; }

// Flushes the folder entry of a box file just made.
void SyncFolderOf(const char* path) {
    char folder[kPathSize];
    FolderOf(path, folder);
    plat::SyncFolder(folder);
}

}  // namespace

int AppendPOP3BoxLine(char** name, const char* user, const char* server, const char* line, bool sync) {
    char* found = *name;
    bool created = false;
    if (found == nullptr) {
        if (int r = FindOrMakeBoxFile(user, server, &found, &created); r != 0) return r;
    }
    TrackedText owned(*name == nullptr ? found : nullptr);
    size_t length = std::strlen(line);
    if (!IsOneLine(line)) return kBoxFileFailed;
    // The line and its CR LF go out in one write to a file opened for
    // appending, so that a line is never split by another writer's.
    TrackedText record(BoxRecord(line, length));
    if (!record) return kBoxNoMemory;
    TrackedFile file(found, plat::kWrOnly | plat::kAppend | plat::kBinary);
    if (!file.valid()) return kBoxFileFailed;
    bool ok = WriteAll(file.get(), record.get(), length + 2);
    if (ok && sync) ok = plat::Sync(file.get()) == 0;
    if (file.Close() != 0) ok = false;
    if (ok && sync && created) SyncFolderOf(found);
    if (!ok) return kBoxFileFailed;
    if (*name == nullptr) *name = owned.release();
    return 0;
}

BoxAppender::BoxAppender(const char* user, const char* server)
    : user_(user != nullptr ? user : ""), server_(server != nullptr ? server : "") {}

BoxAppender::~BoxAppender() {
    // The lines are all written (and flushed where asked) by now: what a
    // close could still report changes nothing for them.
    if (handle_ >= 0) TrackedClose(handle_);
    if (path_ != nullptr) TrackedFree(path_);
}

int BoxAppender::Append(const char* line, bool sync) {
    bool created = false;
    bool foundNow = false;
    if (path_ == nullptr) {
        if (int r = FindOrMakeBoxFile(user_, server_, &path_, &created); r != 0) return r;
        foundNow = true;
    }
    size_t length = std::strlen(line);
    if (!IsOneLine(line)) return kBoxFileFailed;
    TrackedText record(BoxRecord(line, length));
    if (!record) return kBoxNoMemory;
    bool ok = WriteAtEnd(record.get(), length + 2);
    if (ok && sync) ok = plat::Sync(handle_) == 0;
    if (ok && sync && created) SyncFolderOf(path_);
    return ok ? 0 : Failed(foundNow);
}

bool BoxAppender::WriteAtEnd(const char* data, size_t size) {
    if (handle_ < 0) handle_ = TrackedOpen(path_, plat::kWrOnly | plat::kAppend | plat::kBinary);
    return handle_ >= 0 && WriteAll(handle_, data, size);
}

int BoxAppender::Failed(bool foundNow) {
    // As a failed AppendPOP3BoxLine: the next line opens the file again
    // (and looks for it again when it was only found for this one).
    if (handle_ >= 0) TrackedClose(handle_);
    handle_ = -1;
    if (foundNow) {
        TrackedFree(path_);
        path_ = nullptr;
    }
    return kBoxFileFailed;
}

int BoxAppender::Record(const char* messageFile, const char* uidl, const char* identity, int deleteAtOnce,
                        bool sync) {
    TrackedText line;
    int r = ArrivalLine(messageFile, uidl, identity, deleteAtOnce, &line);
    return r != 0 ? r : Append(line.get(), sync);
}

int BoxAppender::Locate(bool make) {
    if (path_ != nullptr) return 0;
    if (make) {
        bool created = false;
        int r = FindOrMakeBoxFile(user_, server_, &path_, &created);
        if (r == 0 && created) SyncFolderOf(path_);
        return r;
    }
    int r = GetPOP3BoxFileName(&path_, user_, server_);
    if (r != 0) path_ = nullptr;
    return r;
}

int BoxAppender::AppendLines(const std::vector<std::string>& lines, bool sync) {
    if (lines.empty()) return 0;
    std::string records;
    try {
        for (const std::string& line : lines) {
            if (!IsOneLine(line.c_str()) || line.size() != std::strlen(line.c_str())) return kBoxFileFailed;
            records.append(line).append("\r\n");
        }
    } catch (const std::bad_alloc&) {
        return kBoxNoMemory;
    }
    bool foundNow = path_ == nullptr;
    if (int r = Locate(true); r != 0) return r;
    bool ok = WriteAtEnd(records.data(), records.size());
    if (ok && sync) ok = plat::SyncData(handle_) == 0;
    return ok ? 0 : Failed(foundNow);
}

char* MakeBoxEntry(uint16_t flags, uint32_t arrival, const char* uidl, const char* identity) {
    // An id that is not a valid unique id is recorded as none (the message
    // is then recognised by its identity), so no control byte reaches the file.
    size_t uidlLength = IsValidUidl(uidl) ? std::strlen(uidl) : 0;
    size_t identityLength = identity ? std::strlen(identity) : 0;
    size_t total = kUidlOffset + uidlLength + identityLength;
    char* line = static_cast<char*>(TrackedMalloc(total + 1));
    if (line == nullptr) return nullptr;
    std::snprintf(line, kUidlOffset + 1, "%4.4lX%8.8lX%4.4X", static_cast<unsigned long>(flags),
                  static_cast<unsigned long>(arrival), static_cast<unsigned>(uidlLength));
    if (uidlLength) std::memcpy(line + kUidlOffset, uidl, uidlLength);
    // A line break inside the identity would split the entry in two.
    for (size_t i = 0; i < identityLength; ++i) {
        char c = identity[i];
        line[kUidlOffset + uidlLength + i] = (c == '\r' || c == '\n') ? ' ' : c;
    }
    line[total] = 0;
    return line;
}

namespace {

// The entry line of a message's arrival (identity read from messageFile when
// not given).
int ArrivalLine(const char* messageFile, const char* uidl, const char* identity, int deleteAtOnce,
                TrackedText* line) {
    TrackedText read;
    if (identity == nullptr) {
        char* id = nullptr;
        int r = GetRfc822MessageInfo(messageFile, nullptr, nullptr, nullptr, &id);
        if (r != 0) return r;
        read.reset(id);
        identity = id;
    }
    line->reset(MakeBoxEntry(deleteAtOnce ? kDeleteAtOnce : 0, static_cast<uint32_t>(plat::Now()), uidl, identity));
    return *line ? kBoxOk : kBoxNoMemory;
}

}  // namespace

int ArrivalEntry(const char* messageFile, const char* uidl, const char* identity, int deleteAtOnce,
                 std::string* line) {
    TrackedText made;
    int r = ArrivalLine(messageFile, uidl, identity, deleteAtOnce, &made);
    if (r != 0) return r;
    try {
        line->assign(made.get());
    } catch (const std::bad_alloc&) {
        return kBoxNoMemory;
    }
    return 0;
}

BoxJournal::~BoxJournal() {
    if (handle_ >= 0) TrackedClose(handle_);
}

void BoxJournal::SetBox(const char* boxPath) {
    if (handle_ >= 0) TrackedClose(handle_);
    handle_ = -1;
    path_ = boxPath != nullptr ? boxPath : "";
    if (!path_.empty()) path_.back() = 'p';
}

namespace {

// One journal line and its CR LF, in one write to the journal opened for
// appending (made when missing): true when it was written whole.  A line
// written in part (a full disk) is cut off again: the next line would
// otherwise end it, and the two would read as one line of the first kind.
bool AppendJournalLine(const std::string& path, int* handle, const std::string& line) {
    if (path.empty()) return false;
    if (*handle < 0) *handle = TrackedOpen(path.c_str(), plat::kWrOnly | plat::kCreat | plat::kAppend | plat::kBinary);
    if (*handle < 0) return false;
    long before = plat::Length(*handle);
    if (WriteAll(*handle, line.data(), line.size())) return true;
    if (before >= 0) plat::Cut(*handle, before);
    return false;
}

}  // namespace

int BoxJournal::Add(const std::string& key, const std::string& entry) {
    if (key.empty() || key.find_first_of(" \r\n") != std::string::npos || entry.empty() ||
        entry.find_first_of("\r\n") != std::string::npos || entry.size() != std::strlen(entry.c_str()))
        return kBoxFileFailed;
    try {
        return AppendJournalLine(path_, &handle_, "N " + key + " " + entry + "\r\n") ? kBoxOk : kBoxFileFailed;
    } catch (const std::bad_alloc&) {
        return kBoxNoMemory;
    }
}

int BoxJournal::Cancel(const std::string& key) {
    try {
        return AppendJournalLine(path_, &handle_, "X " + key + "\r\n") ? kBoxOk : kBoxFileFailed;
    } catch (const std::bad_alloc&) {
        return kBoxNoMemory;
    }
}

int BoxJournal::Commit() {
    if (!AppendJournalLine(path_, &handle_, "C\r\n")) return kBoxFileFailed;
    // Its data is what counts (its name was flushed with the batch's files).
    return plat::SyncData(handle_) == 0 ? kBoxOk : kBoxFileFailed;
}

int BoxJournal::Remove() {
    if (handle_ >= 0) TrackedClose(handle_);
    handle_ = -1;
    if (path_.empty() || plat::Remove(path_.c_str()) == 0 || !FileExists(path_.c_str())) return 0;
    return kBoxFileFailed;
}

namespace {
constexpr size_t kJournalMax = 16u << 20;
}  // namespace

int BoxJournal::Read(const std::string& path, std::vector<BoxJournalItem>* items) {
    items->clear();
    if (path.empty() || !FileExists(path.c_str())) return kBoxNotFound;
    TrackedFile file(path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return FileExists(path.c_str()) ? kBoxFileFailed : kBoxNotFound;
    try {
        std::string text;
        char buffer[8192];
        for (;;) {
            int n = plat::Read(file.get(), buffer, sizeof buffer);
            if (n < 0) return kBoxFileFailed;
            if (n == 0) break;
            // A journal holds a batch of entries or a few: one this long is
            // not ours to trust.
            if (text.size() > kJournalMax) return kBoxFileFailed;
            text.append(buffer, static_cast<size_t>(n));
        }
        size_t uncommitted = 0;  // the first item no C line has followed yet
        size_t at = 0;
        for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
            std::string line = text.substr(at, end - at);
            if (line == "C") {
                for (size_t i = uncommitted; i < items->size(); ++i) (*items)[i].committed = true;
                uncommitted = items->size();
                continue;
            }
            if (line.size() > 2 && line.compare(0, 2, "X ") == 0) {
                std::string key = line.substr(2);
                for (size_t i = items->size(); i-- > uncommitted;)
                    if ((*items)[i].key == key) {
                        items->erase(items->begin() + static_cast<long>(i));
                        break;
                    }
                continue;
            }
            if (line.size() < 4 || line.compare(0, 2, "N ") != 0) continue;
            size_t blank = line.find(' ', 2);
            if (blank == std::string::npos || blank == 2 || blank + 1 >= line.size()) continue;
            items->push_back({line.substr(2, blank - 2), line.substr(blank + 1), false});
        }
    } catch (const std::bad_alloc&) {
        items->clear();
        return kBoxNoMemory;
    }
    return 0;
}

int RecordPOP3MessageArrival(char** boxName, const char* messageFile, const char* user, const char* server,
                             const char* uidl, const char* identity, int deleteAtOnce, bool sync) {
    TrackedText line;
    int r = ArrivalLine(messageFile, uidl, identity, deleteAtOnce, &line);
    return r != 0 ? r : AppendPOP3BoxLine(boxName, user, server, line.get(), sync);
}

namespace {

// Calls take(line) for each entry line of the box file at path (the account
// line first is passed over) until take returns false: 0; 2 the file could
// not be opened; 4 take ran out of memory.  fileLength gets the file's
// length (or -1) before the first line.
template <class Take>
int ReadBoxLines(const char* path, long* fileLength, Take take) {
    TrackedFile file(path, plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return kBoxFileFailed;
    *fileLength = plat::Length(file.get());
    auto line = std::make_unique<char[]>(kBoxLineMax + 1);
    auto reader = std::make_unique<BufferedFile>();
    ReaderInit(reader.get(), 0);
    if (ReaderReadLine(file.get(), line.get(), reader.get(), kBoxLineMax) == 0) return 0;
    while (ReaderReadLine(file.get(), line.get(), reader.get(), kBoxLineMax) != 0)
        if (!take(line.get())) return kBoxNoMemory;
    return 0;
}

// Writes a box file of the account key line and the lines put(handle)
// writes, and puts it in place of *name (or, for a null *name, under a
// fresh name handed out in *name).  The new content goes to a temporary
// file beside the box file (".pmc") and replaces the box file by one
// rename, so that a crash leaves either the old or the new file, never none.
template <class Put>
int WriteBoxFile(char** name, const char* user, const char* server, Put put) {
    char* temporary = nullptr;
    TrackedText ownedTemporary;
    if (*name != nullptr) {
        temporary = TrackedStrDup(*name);
        if (temporary == nullptr) return kBoxNoMemory;
        ownedTemporary.reset(temporary);
        size_t n = std::strlen(temporary);
        if (n > 0) temporary[n - 1] = 'c';
    }
    int r = GetNewPOP3BoxFile(&temporary, user, server);
    if (r != 0) return r;
    if (!ownedTemporary) ownedTemporary.reset(temporary);
    TrackedFile file(temporary, plat::kWrOnly | plat::kAppend | plat::kText);
    bool ok = file.valid() && put(file.get());
    if (ok) ok = plat::Sync(file.get()) == 0;
    if (file.Close() != 0) ok = false;
    if (!ok) {
        plat::Remove(temporary);  // the box file itself is untouched
        return kBoxFileFailed;
    }
    char folder[kPathSize];
    FolderOf(temporary, folder);
    if (*name != nullptr) {
        if (plat::Rename(temporary, *name) != 0) {
            plat::Remove(temporary);
            return kBoxFileFailed;
        }
    } else {
        *name = ownedTemporary.release();
    }
    plat::SyncFolder(folder);
    return 0;
}

}  // namespace

int ReadPOP3BoxFile(const char* path, PtrList** list) {
    *list = nullptr;
    PtrListPtr entries;
    long length = 0;
    int r = ReadBoxLines(path, &length, [&](const char* line) {
        if (!entries) {
            entries.reset(PtrListCreate(10, 10));
            if (!entries) return false;
        }
        char* copy = TrackedStrDup(line);
        if (copy == nullptr) return false;
        if (PtrListInsert(entries.get(), PtrListCount(entries.get()), copy) != 0) {
            TrackedFree(copy);
            return false;
        }
        return true;
    });
    if (r == 0) *list = entries.release();
    return r;
}

namespace {

// Writes lineAt(0 .. count - 1) to a box file opened in text mode, each
// followed by its line end, in blocks of about 64 KiB rather than a write
// each; a null line is left out.  false when a write failed or memory ran
// out.
template <class LineAt>
bool PutLines(int handle, size_t count, LineAt lineAt) {
    constexpr size_t kBlock = 65536;
    std::string chunk;
    try {
        chunk.reserve(kBlock + kBoxLineMax + 2);
        for (size_t i = 0; i < count; ++i) {
            const char* line = lineAt(i);
            if (line == nullptr) continue;
            chunk.append(line).push_back('\n');
            if (chunk.size() >= kBlock) {
                if (!WriteAll(handle, chunk.data(), chunk.size())) return false;
                chunk.clear();
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return chunk.empty() || WriteAll(handle, chunk.data(), chunk.size());
}

}  // namespace

int WritePMXList(char** name, const char* user, const char* server, const PtrList* list) {
    return WriteBoxFile(name, user, server, [list](int handle) {
        return PutLines(handle, static_cast<size_t>(PtrListCount(list)), [list](size_t i) {
            return static_cast<const char*>(PtrListAt(list, static_cast<int>(i)));
        });
    });
}

int BoxLines::Read(const char* path) {
    block_.clear();
    lines_.clear();
    replaced_.clear();
    long length = 0;
    try {
        return ReadBoxLines(path, &length, [&](const char* line) {
            if (lines_.empty() && length > 0) {
                // A line takes no more room here than in the file (its end
                // becomes the NUL), so the block is allocated once.
                if (length >= static_cast<long>(kReplaced)) return false;
                block_.reserve(static_cast<size_t>(length) + 1);
                lines_.reserve(static_cast<size_t>(length) / 48 + 16);
            }
            size_t offset = block_.size();
            if (offset >= kReplaced) return false;
            block_.append(line).push_back(0);
            lines_.push_back(static_cast<uint32_t>(offset));
            return true;
        });
    } catch (const std::bad_alloc&) {
        return kBoxNoMemory;
    }
}

const char* BoxLines::At(size_t i) const {
    uint32_t at = lines_[i];
    if (at == kDropped) return nullptr;
    if (at & kReplaced) return replaced_[at & ~kReplaced].c_str();
    return block_.data() + at;
}

bool BoxLines::Replace(size_t i, const char* text) {
    try {
        replaced_.emplace_back(text);
    } catch (const std::bad_alloc&) {
        return false;
    }
    lines_[i] = kReplaced | static_cast<uint32_t>(replaced_.size() - 1);
    return true;
}

int WritePMXLines(char** name, const char* user, const char* server, const BoxLines& lines) {
    return WriteBoxFile(name, user, server, [&lines](int handle) {
        return PutLines(handle, lines.Count(), [&lines](size_t i) { return lines.At(i); });
    });
}

uint16_t BoxEntryFlags(const char* entry) {
    return static_cast<uint16_t>(HexField(entry, kFlagsOffset, kFlagsWidth));
}

uint32_t BoxEntryArrival(const char* entry) { return HexField(entry, kArrivalOffset, kArrivalWidth); }

char* BoxEntryUidl(const char* entry) {
    size_t n = UidlLengthOf(entry);
    if (n == 0) return nullptr;
    char* uidl = static_cast<char*>(TrackedMalloc(n + 1));
    if (uidl == nullptr) return nullptr;
    std::memcpy(uidl, entry + kUidlOffset, n);
    uidl[n] = 0;
    return uidl;
}

char* BoxEntryIdentity(const char* entry) {
    size_t length = std::strlen(entry);
    size_t start = length <= kUidlOffset ? length : kUidlOffset + UidlLengthOf(entry);
    return TrackedStrDup(entry + start);
}

}  // namespace rz
