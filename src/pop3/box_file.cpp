// box_file.cpp - finding, creating, reading, appending to and rewriting the
// POP3 box files (see box_file.h).
#include "pop3/box_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/buffered_file.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "pop3/message_identity.h"

namespace rz {

namespace {

using namespace box_entry;

struct HandleCloser {
    int handle = -1;
    ~HandleCloser() {
        if (handle >= 0) TrackedClose(handle);
    }
    int Release() {
        int h = handle;
        handle = -1;
        return TrackedClose(h);
    }
};

struct TextDeleter {
    void operator()(char* p) const {
        if (p) TrackedFree(p);
    }
};
using TrackedText = std::unique_ptr<char, TextDeleter>;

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
        prefix[n] = (c == '/' || c == '\\' || c == '.' || c < 0x20 || c == 0x7F) ? '_' : user[n];
    }
    prefix[n] = 0;
}

int GetPOP3BoxFileName(char** name, const char* user, const char* server) {
    // Without a queue folder there is no box file (and none is looked for
    // in whatever the current folder happens to be).
    if (InternetQueueFolder[0] == 0) return 1;
    TrackedText key(BoxAccountKey(user, server));
    if (!key) return 4;
    char prefix[5];
    BoxFilePrefix(user, prefix);
    char mask[kPathSize];
    if (!FitsIn(mask, std::snprintf(mask, sizeof mask, "%s%s*.pmx", InternetQueueFolder, prefix))) return 1;
    auto line = std::make_unique<char[]>(kBoxLineMax + 1);
    auto reader = std::make_unique<BufferedFile>();
    FindRecord record;
    int found = TrackedFindFirst(mask, &record);
    while (found == 0) {
        char path[kPathSize];
        int written = std::snprintf(path, sizeof path, "%s%s", InternetQueueFolder, record.name);
        if (written > 0 && static_cast<size_t>(written) < sizeof path) {
            HandleCloser file{TrackedOpen(path, plat::kRdOnly | plat::kBinary)};
            if (file.handle >= 0) {
                ReaderInit(reader.get(), 0);
                if (ReaderReadLine(file.handle, line.get(), reader.get(), kBoxLineMax) != 0 &&
                    std::strcmp(line.get(), key.get()) == 0) {
                    TrackedFindClose(&record);
                    *name = TrackedStrDup(path);
                    return *name != nullptr ? 0 : 4;
                }
            }
        }
        found = TrackedFindNext(&record);
    }
    TrackedFindClose(&record);
    return 1;
}

int GetNewPOP3BoxFile(char** name, const char* user, const char* server) {
    TrackedText key(BoxAccountKey(user, server));
    if (!key) return 4;
    char path[kPathSize];
    if (*name != nullptr) {
        std::snprintf(path, sizeof path, "%s", *name);
    } else {
        // The four digits start at the calendar time and count up until the
        // name is free.
        if (InternetQueueFolder[0] == 0) return 1;
        char prefix[5];
        BoxFilePrefix(user, prefix);
        unsigned counter = static_cast<unsigned>(plat::Now()) & 0xFFFF;
        bool free = false;
        for (unsigned tries = 0; tries < 0x10000 && !free; ++tries, counter = (counter + 1) & 0xFFFF) {
            if (!FitsIn(path, std::snprintf(path, sizeof path, "%s%s%4.4x.pmx", InternetQueueFolder,
                                            prefix, counter)))
                return 1;
            free = !FileExists(path);
            if (free) break;
        }
        if (!free) return 1;
    }
    HandleCloser file{TrackedOpen(path, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kText)};
    if (file.handle < 0) return 1;
    bool ok = WriteAll(file.handle, key.get(), std::strlen(key.get())) && WriteAll(file.handle, "\n", 1);
    if (file.Release() != 0) ok = false;
    if (!ok) {
        plat::Remove(path);
        return 1;
    }
    if (*name == nullptr) {
        *name = TrackedStrDup(path);
        if (*name == nullptr) return 4;
    }
    return 0;
}

int AppendPOP3BoxLine(char** name, const char* user, const char* server, const char* line, bool sync) {
    char* found = *name;
    bool created = false;
    if (found == nullptr) {
        int r = GetPOP3BoxFileName(&found, user, server);
        if (r == 4) return 4;
        if (r != 0) {
            found = nullptr;
            r = GetNewPOP3BoxFile(&found, user, server);
            if (r != 0) return r;
            created = true;
        }
    }
    TrackedText owned(*name == nullptr ? found : nullptr);
    HandleCloser file{TrackedOpen(found, plat::kWrOnly | plat::kAppend | plat::kText)};
    if (file.handle < 0) return 2;
    size_t length = std::strlen(line);
    bool ok = length > 0 && WriteAll(file.handle, line, length) && WriteAll(file.handle, "\n", 1);
    if (ok && sync) ok = plat::Sync(file.handle) == 0;
    if (file.Release() != 0) ok = false;
    if (ok && sync && created) {
        char folder[kPathSize];
        FolderOf(found, folder);
        plat::SyncFolder(folder);
    }
    if (!ok) return 2;
    if (*name == nullptr) *name = owned.release();
    return 0;
}

char* MakeBoxEntry(uint16_t flags, uint32_t arrival, const char* uidl, const char* identity) {
    size_t uidlLength = uidl ? std::strlen(uidl) : 0;
    if (uidlLength > 0xFFFF) uidlLength = 0xFFFF;
    size_t identityLength = identity ? std::strlen(identity) : 0;
    size_t total = kUidlOffset + uidlLength + identityLength;
    char* line = static_cast<char*>(TrackedMalloc(total + 1));
    if (line == nullptr) return nullptr;
    std::snprintf(line, kUidlOffset + 1, "%4.4lX%8.8lX%4.4X", static_cast<unsigned long>(flags),
                  static_cast<unsigned long>(arrival), static_cast<unsigned>(uidlLength));
    if (uidlLength) std::memcpy(line + kUidlOffset, uidl, uidlLength);
    if (identityLength) std::memcpy(line + kUidlOffset + uidlLength, identity, identityLength);
    line[total] = 0;
    return line;
}

int RecordPOP3MessageArrival(char** boxName, const char* messageFile, const char* user, const char* server,
                             const char* uidl, const char* identity, int deleteAtOnce, bool sync) {
    TrackedText read;
    if (identity == nullptr) {
        char* id = nullptr;
        int r = GetRfc822MessageInfo(messageFile, nullptr, nullptr, nullptr, &id);
        if (r != 0) return r;
        read.reset(id);
        identity = id;
    }
    TrackedText line(MakeBoxEntry(deleteAtOnce ? kDeleteAtOnce : 0, static_cast<uint32_t>(plat::Now()), uidl,
                                  identity));
    if (!line) return 4;
    return AppendPOP3BoxLine(boxName, user, server, line.get(), sync);
}

int ReadPOP3BoxFile(const char* path, PtrList** list) {
    *list = nullptr;
    HandleCloser file{TrackedOpen(path, plat::kRdOnly | plat::kBinary)};
    if (file.handle < 0) return 2;
    auto line = std::make_unique<char[]>(kBoxLineMax + 1);
    auto reader = std::make_unique<BufferedFile>();
    ReaderInit(reader.get(), 0);
    if (ReaderReadLine(file.handle, line.get(), reader.get(), kBoxLineMax) == 0) return 0;
    PtrListPtr entries;
    while (ReaderReadLine(file.handle, line.get(), reader.get(), kBoxLineMax) != 0) {
        if (!entries) {
            entries.reset(PtrListCreate(10, 10));
            if (!entries) return 4;
        }
        char* copy = TrackedStrDup(line.get());
        if (copy == nullptr) return 4;
        if (PtrListInsert(entries.get(), PtrListCount(entries.get()), copy) != 0) {
            TrackedFree(copy);
            return 4;
        }
    }
    *list = entries.release();
    return 0;
}

int WritePMXList(char** name, const char* user, const char* server, const PtrList* list) {
    // The new content goes to a temporary file beside the box file (".pmc")
    // and replaces the box file by one rename, so that a crash leaves either
    // the old or the new file, never none.
    char* temporary = nullptr;
    TrackedText ownedTemporary;
    if (*name != nullptr) {
        temporary = TrackedStrDup(*name);
        if (temporary == nullptr) return 4;
        ownedTemporary.reset(temporary);
        size_t n = std::strlen(temporary);
        if (n > 0) temporary[n - 1] = 'c';
    }
    int r = GetNewPOP3BoxFile(&temporary, user, server);
    if (r != 0) return r;
    if (!ownedTemporary) ownedTemporary.reset(temporary);
    HandleCloser file{TrackedOpen(temporary, plat::kWrOnly | plat::kAppend | plat::kText)};
    bool ok = file.handle >= 0;
    for (int i = 0; ok && i < PtrListCount(list); ++i) {
        const char* line = static_cast<const char*>(PtrListAt(list, i));
        ok = WriteAll(file.handle, line, std::strlen(line)) && WriteAll(file.handle, "\n", 1);
    }
    if (ok) ok = plat::Sync(file.handle) == 0;
    if (file.handle >= 0 && file.Release() != 0) ok = false;
    if (!ok) {
        plat::Remove(temporary);  // the box file itself is untouched
        return 2;
    }
    char folder[kPathSize];
    FolderOf(temporary, folder);
    if (*name != nullptr) {
        if (plat::Rename(temporary, *name) != 0) {
            plat::Remove(temporary);
            return 2;
        }
    } else {
        *name = ownedTemporary.release();
    }
    plat::SyncFolder(folder);
    return 0;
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
