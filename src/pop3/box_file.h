// box_file.h - the per-account record of messages fetched from a POP3 server.
//
// A box file lives in the incoming queue folder and is named by the first
// four characters of the POP3 user name, four lower-case hex digits and
// ".pmx".  It is a text file (CR LF on disk): first the account key, the
// server name upper-cased, "&" and the user name as given; then one entry
// line per fetched message:
//
//     FFFF AAAAAAAA LLLL <uidl of L characters> <identity>   (no blanks)
//
// flags (bit 0: to be deleted from the server at once), arrival (calendar
// seconds) and the UIDL length, all upper-case hex, then the UIDL and the
// message identity (see message_identity.h).  The file is rewritten only
// through a complete temporary copy renamed over it, so a failure leaves the
// old file.  Results: 0; 1 not found / not created; 2 a file could not be
// opened or written; 4 memory exhausted; identity-reading results pass on.
//
// Names (char** in/out) are TrackedMalloc'd full paths; null asks the
// operation to find or create the file and receive its path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ptr_list.h"

namespace rz {

// Layout of an entry line: offsets and widths of its fixed fields.
namespace box_entry {
constexpr size_t kFlagsOffset = 0;
constexpr size_t kFlagsWidth = 4;
constexpr size_t kArrivalOffset = 4;
constexpr size_t kArrivalWidth = 8;
constexpr size_t kUidlLengthOffset = 12;
constexpr size_t kUidlLengthWidth = 4;
constexpr size_t kUidlOffset = 16;
constexpr uint16_t kDeleteAtOnce = 0x0001;
}  // namespace box_entry

constexpr int kBoxLineMax = 8192;

// The account key "SERVER&user" (TrackedMalloc'd, null when memory ran out);
// a tls:// or starttls:// scheme of the server name is left out.
char* BoxAccountKey(const char* user, const char* server);
// The first four characters of user as they may appear in a file name:
// path separators ('/', '\\') and control characters become '_'; dots and
// every other character stay, since a name without a separator cannot
// leave the queue folder.  prefix holds 5 bytes.
void BoxFilePrefix(const char* user, char prefix[5]);

// Earlier versions also turned dots into '_': a box file of the account
// found only under that older prefix is renamed to the current one (same
// digits; left where it is when that name is taken or the rename fails).
int GetPOP3BoxFileName(char** name, const char* user, const char* server);
// A fresh name (null *name) is taken by exclusive creation.
int GetNewPOP3BoxFile(char** name, const char* user, const char* server);
// The line (no CR or LF in it, else 2) and its CR LF are appended with one
// write, so that lines of two writers never interleave.
// sync: the file is on stable storage before the call returns.
int AppendPOP3BoxLine(char** name, const char* user, const char* server, const char* line,
                      bool sync = false);
int RecordPOP3MessageArrival(char** boxName, const char* messageFile, const char* user, const char* server,
                             const char* uidl, const char* identity, int deleteAtOnce, bool sync = false);

// The appends of one retrieval loop to the account's box file, as
// AppendPOP3BoxLine and RecordPOP3MessageArrival make them (same results),
// but the file is found (or made) and opened at the first line and kept
// open for the others: each line is still one write of its own, with its
// CR LF, to a file opened for appending.  Holding the file open is sound
// because a box file is replaced (WritePMXList) only by a session of the
// account, and the session doing these appends holds the account's lock
// (box_lock.h) for all of its work.
class BoxAppender {
public:
    BoxAppender(const char* user, const char* server);
    ~BoxAppender();
    BoxAppender(const BoxAppender&) = delete;
    BoxAppender& operator=(const BoxAppender&) = delete;
    int Append(const char* line, bool sync);
    int Record(const char* messageFile, const char* uidl, const char* identity, int deleteAtOnce, bool sync);
    const char* path() const { return path_; }  // null until a line found or made the file

private:
    const char* user_;
    const char* server_;
    char* path_ = nullptr;
    int handle_ = -1;
};

// list: a PtrList of TrackedMalloc'd entry lines, null when the file has none.
int ReadPOP3BoxFile(const char* path, PtrList** list);
int WritePMXList(char** name, const char* user, const char* server, const PtrList* list);

// The entry lines of a box file held in one block of memory, for matching a
// long box with the server's list: 20 000 entries cost about the file's own
// size and four bytes a line, not an allocation each.  Lines are read by the
// rules of ReadPOP3BoxFile; a line may be replaced or dropped, and the lines
// left, in their order, are what WritePMXLines writes.
class BoxLines {
public:
    // 0; 2 the file could not be opened; 4 memory exhausted (or a file too
    // long to be held).  Lines read before are forgotten.
    int Read(const char* path);
    size_t Count() const { return lines_.size(); }
    // Line i as read or as replaced; null once dropped.
    const char* At(size_t i) const;
    // false when memory ran out (line i is then as it was).
    bool Replace(size_t i, const char* text);
    void Drop(size_t i) { lines_[i] = kDropped; }

private:
    static constexpr uint32_t kDropped = UINT32_MAX;
    static constexpr uint32_t kReplaced = 0x80000000u;  // with the index into replaced_
    std::string block_;               // the lines read, each ended by a NUL
    std::vector<uint32_t> lines_;     // offset into block_, kReplaced | index, or kDropped
    std::vector<std::string> replaced_;
};

int WritePMXLines(char** name, const char* user, const char* server, const BoxLines& lines);

// An entry line of the given fields (TrackedMalloc'd, null when memory ran
// out).  A uidl that is not a valid unique id (uidl.h) is written as none;
// a line break inside identity becomes a blank.
char* MakeBoxEntry(uint16_t flags, uint32_t arrival, const char* uidl, const char* identity);

uint16_t BoxEntryFlags(const char* entry);
uint32_t BoxEntryArrival(const char* entry);
char* BoxEntryUidl(const char* entry);      // null when the entry has none (or no memory)
char* BoxEntryIdentity(const char* entry);  // a copy; null only when memory ran out

}  // namespace rz
