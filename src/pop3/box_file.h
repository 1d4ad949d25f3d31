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
// old file.  Every operation here that returns an int uses the result
// codes of BoxFileCode; the identity-reading results of message_identity.h
// (MessageInfoCode) pass on where an entry is made from a message file.
//
// Names (char** in/out) are TrackedMalloc'd full paths; null asks the
// operation to find or create the file and receive its path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ptr_list.h"
#include "pop3/message_identity.h"

namespace rz {

// Results of the box file operations.
enum BoxFileCode : int {
    kBoxOk = 0,
    kBoxNotFound = 1,    // not found / not created (a journal: there is none)
    kBoxFileFailed = 2,  // a file could not be opened, read or written (or a line breaks the rules)
    kBoxNoMemory = 4,
};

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
// The file found (or made by GetNewPOP3BoxFile) is noted in the account's
// name note, "<prefix><16 hex digits of the key's MD5>.pmn", which holds
// its name and CR LF; the next lookup opens the noted file and lists the
// folder only when that is not a box file of the account.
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
    // Several lines (none empty, none with CR or LF, else 2) with their
    // CR LF in one write: 0, or Append's results.  Nothing to write is 0.
    int AppendLines(const std::vector<std::string>& lines, bool sync);
    // Finds the account's box file (make: or makes it) without writing to
    // it: 0 with path() set; 1 there is none (and make is not set); the
    // results of GetNewPOP3BoxFile.
    int Locate(bool make);
    const char* path() const { return path_; }  // null until a line found or made the file

private:
    // Writes size bytes at the file's end, opening it for the first line.
    bool WriteAtEnd(const char* data, size_t size);
    // After a failed line: the file is closed, and forgotten when foundNow
    // (this line found it); kBoxFileFailed.
    int Failed(bool foundNow);

    const char* user_;
    const char* server_;
    char* path_ = nullptr;
    int handle_ = -1;
};

// The entry line RecordPOP3MessageArrival would append (same results).
// kArrivalNoHead: the message file has no header lines, so no identity can
// be read from it (the identity-reading result), whatever is tried again.
constexpr int kArrivalNoHead = kInfoNoHead;
int ArrivalEntry(const char* messageFile, const char* uidl, const char* identity, int deleteAtOnce,
                 std::string* line);

// The journal of box entries whose messages are being put into the queue.
// An entry may reach the box file only once the queue files of its message
// are on stable storage, and a message whose files are queued must get its
// entry even when the process dies before it is written, or it would be
// fetched and delivered a second time.  The journal, beside the box file
// (its name with the last character 'p': ".pmp"), holds the entries of the
// messages in between, in CR LF lines:
//
//     N <key> <entry line>   a message being queued; key names its files
//     X <key>                that message is not queued after all
//     C                      the messages above are on stable storage
//
// A line cut short (no line end) counts as absent; a line that could be
// written only in part is cut off again by its writer, so that the next
// line never ends it.  The journal is written
// only by a session holding the account's lock; what the keys name is the
// caller's (here the base name of a queue pair).
struct BoxJournalItem {
    std::string key;
    std::string entry;
    bool committed = false;  // a "C" line follows it
};
class BoxJournal {
public:
    BoxJournal() = default;
    ~BoxJournal();
    BoxJournal(const BoxJournal&) = delete;
    BoxJournal& operator=(const BoxJournal&) = delete;
    // The journal of the box file at boxPath (nothing is opened yet).
    void SetBox(const char* boxPath);
    bool HasBox() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // Appends an N line (the file is made at the first): 0; 2 it could not
    // be written (or key holds a blank, or either text a line break).
    int Add(const std::string& key, const std::string& entry);
    // Appends an X line: 0; 2.
    int Cancel(const std::string& key);
    // Appends the C line and flushes the journal to stable storage: 0; 2.
    int Commit();
    // Closes and removes the journal: 0; 2 it is still there.
    int Remove();
    // The items of the journal at path, in file order: 0; 1 there is no
    // journal; 2 it could not be read; 4 memory exhausted.
    static int Read(const std::string& path, std::vector<BoxJournalItem>* items);

private:
    std::string path_;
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
