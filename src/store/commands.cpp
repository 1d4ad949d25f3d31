// commands.cpp - lookup of recipient names in kelt.cmf and the start of
// their programs.
//
// kelt.cmf is read in text mode in pieces of at most 259 characters (a
// longer line continues as the next piece).  An entry is NAME (1 to 8
// characters before the first space), one space and the command line; ";"
// at the start makes a comment.  The first entry whose name matches,
// ignoring case, counts.  The program is started detached, without a shell,
// from the command line written by the administrator.
#include "store/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace rz {

namespace {

constexpr size_t kLineSize = 260;
constexpr size_t kMaxName = 8;

// Line reader over a handle with the piece semantics described above.
class LineReader {
public:
    explicit LineReader(int handle) : handle_(handle) {}
    // false at the end of the file.
    bool Next(char* line) {
        size_t n = 0;
        for (;;) {
            if (pos_ == len_) {
                int got = plat::Read(handle_, buffer_, sizeof buffer_);
                if (got <= 0) break;
                pos_ = 0;
                len_ = static_cast<size_t>(got);
            }
            char c = buffer_[pos_++];
            line[n++] = c;
            if (c == '\n' || n == kLineSize - 1) break;
        }
        line[n] = 0;
        return n > 0;
    }

private:
    int handle_;
    char buffer_[1024];
    size_t pos_ = 0, len_ = 0;
};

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

}  // namespace

int CheckMessageForCommand(char* command, const char* name, const char* folder) {
    command[0] = 0;
    if (!name || !folder) return 0;
    char path[kPathSize + 16];
    std::snprintf(path, sizeof path, "%skelt.cmf", folder);
    int handle = TrackedOpen(path, plat::kRdOnly | plat::kText);
    if (handle < 0) return 0;
    LineReader reader(handle);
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
    TrackedClose(handle);
    return found;
}

int RunExternalProgramm(const char* commandLine) {
    if (commandLine && plat::StartDetached(commandLine) == 0) return 1;
    DebugTrace(kTraceAddress, "Create process error : %d.\n", errno);
    return 0;
}

}  // namespace rz
