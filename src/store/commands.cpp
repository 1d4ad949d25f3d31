// commands.cpp - lookup of recipient names in kelt.cmf and the start of
// their programs.
//
// kelt.cmf is read in text mode in pieces of at most 259 characters (a
// longer line continues as the next piece).  An entry is NAME (1 to 8
// characters before the first space), one space and the command line; ";"
// at the start makes a comment.  The first entry whose name matches,
// ignoring case, counts.  The program is started detached, without a shell,
// from the command line written by the administrator.
//
// Every message asks for its recipient, so the text of kelt.cmf (up to
// kCachedText bytes) is kept for the rest of the call with the file's
// status, and its absence with the status of its folder (a new entry
// changes the folder); one status then shows whether what was learnt still
// holds (file_version.h).  Outside a call nothing is kept.
#include "store/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <memory>
#include <new>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/file_version.h"

namespace rz {

namespace {

constexpr size_t kLineSize = 260;
constexpr size_t kMaxName = 8;

constexpr size_t kCachedText = 16384;

// Line reader with the piece semantics described above, over text already
// read and then (handle >= 0) the rest of the file.
class LineReader {
public:
    LineReader(const char* text, size_t length, int handle) : handle_(handle), data_(text), len_(length) {}
    // false at the end of the file.
    bool Next(char* line) {
        size_t n = 0;
        for (;;) {
            if (pos_ == len_) {
                int got = handle_ >= 0 ? plat::Read(handle_, buffer_, sizeof buffer_) : 0;
                if (got <= 0) break;
                data_ = buffer_;
                pos_ = 0;
                len_ = static_cast<size_t>(got);
            }
            char c = data_[pos_++];
            line[n++] = c;
            if (c == '\n' || n == kLineSize - 1) break;
        }
        line[n] = 0;
        return n > 0;
    }

private:
    int handle_;
    const char* data_;
    char buffer_[1024];
    size_t pos_ = 0, len_ = 0;
};

// What was learnt of one kelt.cmf in a call (its slot).
struct CachedCommands {
    bool used = false;           // version (and text) hold what was learnt of path
    bool missing = false;        // no such file: version is its folder's
    char path[kPathSize + 16] = {};
    plat::FileStatus version{};
    size_t length = 0;
    char text[kCachedText];      // as read in text mode
    // Until then the file or folder of path was too fresh to be cached (a
    // later change only makes it fresher), so its status is not asked for.
    time_t freshUntil = 0;
};

// Whether a status is worth taking to cache what is learnt of path now.
bool MayCache(const CachedCommands& cached, const char* path) {
    return std::strcmp(cached.path, path) != 0 || plat::Now() >= cached.freshUntil;
}

// Remembers that status (of what path names) is too fresh to be cached.
void NoteFresh(CachedCommands& cached, const char* path, const plat::FileStatus& status) {
    std::snprintf(cached.path, sizeof cached.path, "%s", path);
    cached.freshUntil = status.modified + kSettleSeconds;
}

// Reads the rest of handle into the cache's text; true when it all fitted
// (then the text is the whole file), false with what did fit.
bool ReadWhole(CachedCommands& cached, int handle, size_t* length) {
    *length = 0;
    while (*length < kCachedText) {
        int got = plat::Read(handle, cached.text + *length, static_cast<unsigned>(kCachedText - *length));
        if (got < 0) return false;
        if (got == 0) return true;
        *length += static_cast<size_t>(got);
    }
    return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The command of an entry line: CR and LF removed, blanks trimmed.
void CommandOf(const char* rest, char* command) {
    size_t n = 0;
    for (const char* p = rest; *p && n < kCommandSize - 1; ++p)
        if (*p != '\r' && *p != '\n') command[n++] = *p;
    command[n] = 0;
    size_t start = 0;
    while (start < n && IsBlank(command[start])) ++start;
    while (n > start && IsBlank(command[n - 1])) --n;
    std::memmove(command, command + start, n - start);
    command[n - start] = 0;
}

// The command of the first entry for name; 1 found, 0 not.
int FindCommand(LineReader&& reader, const char* name, char* command) {
    char line[kLineSize];
    int found = 0;
    while (!found && reader.Next(line)) {
        if (line[0] == ';') continue;
        const char* space = std::strchr(line, ' ');
        if (!space) continue;
        size_t nameLength = static_cast<size_t>(space - line);
        if (nameLength < 1 || nameLength > kMaxName) continue;
        char entryName[kMaxName + 1];
        std::memcpy(entryName, line, nameLength);
        entryName[nameLength] = 0;
        if (CompareNoCase(entryName, name) != 0) continue;
        CommandOf(space + 1, command);
        DebugTrace(kTraceAddress, "Pro %s bude volan %s.\n", entryName, command);
        found = 1;
    }
    return found;
}

}  // namespace

int CheckMessageForCommand(char* command, const char* name, const char* folder) {
    command[0] = 0;
    if (!name || !folder) return 0;
    char path[kPathSize + 16];
    std::snprintf(path, sizeof path, "%skelt.cmf", folder);

    // Outside a call the text is read into a cache of this lookup alone.
    std::unique_ptr<CachedCommands> own;
    CachedCommands* slot = CallSlot<CachedCommands>();
    if (slot == nullptr) {
        own.reset(new (std::nothrow) CachedCommands);
        if (own == nullptr) return 0;
        slot = own.get();
    }
    CachedCommands& cached = *slot;
    bool known = cached.used && std::strcmp(cached.path, path) == 0;
    // One status of the file (or, while there is none, of its folder) tells
    // whether what was learnt still holds.
    plat::FileStatus now;
    if (known && plat::Status(cached.missing ? folder : path, &now) == 0 &&
        SameFileVersion(cached.version, now)) {
        if (cached.missing) return 0;
        return FindCommand(LineReader(cached.text, cached.length, -1), name, command);
    }
    cached.used = false;
    bool mayCache = MayCache(cached, path);
    // The folder's status is taken before the file is looked for, so a file
    // made afterwards changes it.
    plat::FileStatus folderVersion;
    bool folderKnown = mayCache && plat::Status(folder, &folderVersion) == 0;
    TrackedFile file(path, plat::kRdOnly | plat::kText);
    int handle = file.get();
    if (!file.valid()) {
        if (errno == ENOENT && folderKnown) {
            if (SettledVersion(folderVersion)) {
                std::snprintf(cached.path, sizeof cached.path, "%s", path);
                cached.missing = true;
                cached.version = folderVersion;
                cached.used = true;
            } else {
                NoteFresh(cached, path, folderVersion);
            }
        }
        return 0;
    }
    plat::FileStatus version;
    bool versionKnown = mayCache && plat::StatusOfHandle(handle, &version) == 0;
    size_t length = 0;
    bool whole = ReadWhole(cached, handle, &length);
    if (whole && versionKnown) {
        if (SettledVersion(version)) {
            std::snprintf(cached.path, sizeof cached.path, "%s", path);
            cached.missing = false;
            cached.version = version;
            cached.length = length;
            cached.used = true;
        } else {
            NoteFresh(cached, path, version);
        }
    }
    // A file larger than the cache is read on from where the cache ends.
    int found = FindCommand(LineReader(cached.text, length, whole ? -1 : handle), name, command);
    file.Close();
    return found;
}

int RunExternalProgramm(const char* commandLine) {
    if (commandLine && plat::StartDetached(commandLine) == 0) return 1;
    DebugTrace(kTraceAddress, "Create process error : %d.\n", errno);
    return 0;
}

}  // namespace rz
