// queue_files.h - the incoming queue: its folder and the X-file/D-file pairs.
//
// Every message entering the post office from the Internet is a pair of
// files in one queue folder: a D-file ("xxxxxxxx.d", the message exactly as
// it came off the wire) and an X-file (same name ending ".x", who it is for).
// The own form of an X-file is the line "XFILE" and a line
// "P <mailbox or PODLEADR or NEZARAZE> <POP3 user>".  The writers of pairs
// (and of the notifications' "<id>.dat"/"<id>.xq" pairs) take both names
// through one reservation, by exclusive creation, and write the second file
// last (QueuePairReservation).  A folder that cannot be created is logged
// and reported as kIncomingQueueMissing; nothing else here fails loudly:
// an X-file without a derivable D-file name gives an empty name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/diag.h"
#include "common/ptr_list.h"
#include "post/recipient_entry.h"

namespace rz {

// Results of SetUpIncomingQueue.
enum IncomingQueueResult : int {
    kIncomingQueueReady = 0,
    kIncomingQueueMissing = 3,  // no folder, or it cannot be created (logged)
};

// The queue folder of a call is its InternetQueueFolder (call_state.h),
// ready once set up here.  folder null or "": the configuration's stored
// mail-server folder plus "internet/".  Creates the folder with its parents.
// kIncomingQueueReady, or kIncomingQueueMissing (also outside a call).
int SetUpIncomingQueue(const char* folder);

// The D-file's bare name for an open X-file (read from its start), or "" when
// none can be derived.  A UUCP X-file whose data-file reference holds "/",
// "\", "..", a control character or is longer than a line of 255
// characters names no file (the pair then stays in the queue untouched).  xFileName is the X-file's path or bare name;
// uucpNodeName (null: the loaded Internet configuration's UUCP node name)
// is taken off the front of a UUCP data-file reference.
// name holds at least 260 bytes.
void GetDataFileName(int handle, char* name, const char* xFileName,
                     const char* uucpNodeName = nullptr);
// The same for an X-file's contents read whole before (text).
void GetDataFileNameFromText(const std::string& text, char* name, const char* xFileName,
                             const char* uucpNodeName = nullptr);
// The same for an X-file given by name (opened read-only, binary).
void GetDataFileNameOf(const char* xFilePath, char* name, const char* uucpNodeName = nullptr);
// Whether the X-file given by name is of the own form (its first line is
// "XFILE"), whose D-file is named after the X-file itself; false also when
// it cannot be read.
bool IsOwnFormCommandFile(const char* xFilePath);

// Lines of an X-file are read whole up to this many characters (the rest of
// a longer line is dropped); a first UUCP "C" line longer than that is read
// whole up to kLongCommandLineMax (its line breaks turned into blanks).
constexpr size_t kCommandLineMax = 8192;
constexpr size_t kLongCommandLineMax = 65536;

// Results of ReadCommandFile.
constexpr int kCommandFileHasTarget = 1;  // envelope recipients, or a P line target
constexpr int kCommandFileNoTarget = 0;   // nothing says who the message is for

// Reads the addressing of an open X-file from its start: the envelope
// recipients (R lines of the own form, "C ... rmail" lines of both forms,
// with their continuation lines), the envelope sender (S line) and the two
// fields of the P line.  *recipients is a new recipient list, or null when
// the file has no R or C line; *sender null when there is no S line;
// field1 and field2 empty without a P line.  kCommandFileHasTarget when
// the list holds a recipient, or, for a file without address lines, when
// field1 is not empty; else kCommandFileNoTarget (also when memory ran out).
int ReadCommandFile(int handle, PtrListPtr* recipients, RecipientEntryPtr* sender,
                    std::string* field1, std::string* field2);
// The same for an X-file's contents read whole before (text).
int ReadCommandText(const std::string& text, PtrListPtr* recipients, RecipientEntryPtr* sender,
                    std::string* field1, std::string* field2);

// An X-file up to this size is read into memory once for the walk's steps
// (data-file name, journal, addressing); a larger one is read by each step.
constexpr size_t kCommandFileInMemoryMax = 1024 * 1024;

// Results of ReadCommandFileText.
constexpr int kCommandTextWhole = 0;     // the whole file, up to its end
constexpr int kCommandTextTooLarge = 1;  // more than max bytes: *text is empty
constexpr int kCommandTextBroken = 2;    // a seek or read failed: *text holds what came before
// An open X-file from its start into *text, in blocks (a short read of a
// regular file is its end), at most max bytes.  Throws std::bad_alloc.
int ReadCommandFileText(int handle, size_t max, std::string* text);

// A D-file older than this that no X-file of the queue names is the rest of
// a retrieval cut short; the walk removes it.  So is a pair whose X-file is
// still empty that long after it was made: its writer died between
// creating the X-file and writing it (the X-file is written only once the
// D-file is complete, and the message is fetched or made again).
constexpr time_t kStaleDataFileAge = 3600;

// Removes from queueFolder every "*.d" file older than kStaleDataFileAge
// seconds (by plat::Now) that is named by no X-file of the folder ("*.x",
// and the set-aside "*.xxx"), neither through GetDataFileName nor by its
// base name.  When an X-file cannot be opened, nothing is removed (what it
// names is unknown).  A "*.d" file and its own X-file ("*.x", same base)
// both older than that, the X-file empty and not locked by anyone (no
// writer is at work on it), are removed together, the X-file first.  An
// empty X-file without a D-file stays.  Returns the number of D-files
// removed.
int RemoveStaleDataFiles(const char* queueFolder);

// Bare names held in blocks of memory that never move, about 11 bytes and
// a pointer each for the usual "0123abcd.x": the listing of a queue of
// 20 000 pairs costs a few hundred kilobytes, not a string object per name.
class QueueNames {
public:
    QueueNames() = default;
    QueueNames(QueueNames&& other) noexcept { *this = std::move(other); }
    QueueNames& operator=(QueueNames&& other) noexcept {
        blocks_ = std::move(other.blocks_);
        names_ = std::move(other.names_);
        used_ = other.used_;
        other.blocks_.clear();
        other.names_.clear();
        other.used_ = kBlock;
        return *this;
    }
    // Throws std::bad_alloc when memory runs out.
    void push_back(const char* name);
    size_t size() const { return names_.size(); }
    bool empty() const { return names_.empty(); }
    const char* operator[](size_t i) const { return names_[i]; }
    auto begin() const { return names_.begin(); }
    auto end() const { return names_.end(); }

private:
    static constexpr size_t kBlock = 16384;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = kBlock;  // in the last block
    std::vector<const char*> names_;
};

// What the queue walk needs of the queue folder, from one listing of it:
// the folder is also a mailbox, whose many message files are passed over
// by name.  Names are bare, in the order the folder lists them; endings and
// the "split." prefix are matched ignoring ASCII case.
struct QueueListing {
    QueueNames dataFiles;     // D-file names as the receive driver makes them (files)
    QueueNames commandFiles;  // "*.x" files
    QueueNames setAside;      // "*.xxx" files (X-files set aside)
    std::vector<std::string> splitSuffixes;  // the three-character suffixes of the "split.*" folders
};

// Fills *listing from one pass over queueFolder; false (listing empty) when
// the folder cannot be listed or memory ran out.
bool ListIncomingQueue(const char* queueFolder, QueueListing* listing);

// RemoveStaleDataFiles over a listing of queueFolder taken just before: the
// same removals, with no listing of its own.
int RemoveStaleDataFiles(const char* queueFolder, const QueueListing& listing);

// The X-file that belongs to a D-file path: its last character becomes 'x'.
void XFileNameFor(const char* dFilePath, char* xFilePath, size_t capacity);

// The own form of an X-file: "XFILE" and "P <field1> <field2>", written in
// text mode (CR LF on disk).  A field is cut at a line break, so that no
// field can add lines of its own.  OpenCommandFile creates the file and
// writes it, leaving it open (the handle, or -1 with nothing left behind);
// CloseCommandFile closes it, first flushing it to disk when sync is set
// (0, or -1 when either failed).  WriteCommandFile does both.
int OpenCommandFile(const char* xFilePath, const char* field1, const char* field2);
int CloseCommandFile(int handle, bool sync);
int WriteCommandFile(const char* xFilePath, const char* field1, const char* field2, bool sync);
// The own form's bytes as the text-mode writers above leave them on disk
// ("XFILE\r\nP <field1> <field2>\r\n", each field cut at a line break).
std::string CommandFileBytes(const char* field1, const char* field2);

// The endings of the two files of a pair: the walk's pairs "<id>.d" with
// "<id>.x", the notifications "<id>.dat" with their envelope "<id>.xq".
// The second file of a pair (the command file) says the first (the data
// file) is complete: readers take a pair by it.
struct QueuePairEndings {
    const char* data;
    const char* command;
};
inline constexpr QueuePairEndings kQueuePairEndings{".d", ".x"};
inline constexpr QueuePairEndings kNotificationEndings{".dat", ".xq"};

// Identifiers ReserveQueuePair tries before it gives up on taken names.
constexpr int kQueuePairAttempts = 100;

// Results of ReserveQueuePair and ReserveQueuePairNamed.
constexpr int kPairReserved = 0;
constexpr int kPairNamesTaken = 1;  // every name tried was taken; nothing was made
constexpr int kPairNotCreated = 2;  // the folder refused a file (errno tells why); nothing was made

// A pair of the queue while it is written, by whichever writer.  Both names
// are taken by exclusive creation before anything is written, so that no
// file of the queue is ever overwritten and two writers never share a
// name.  The command file stays empty, and locked through its own handle,
// until the data file is complete: the walk and the notification sender
// lock a command file before they read it, and the walk passes over an
// empty one; a writer that dies leaves an empty command file, never one
// naming a data file cut short (RemoveStaleDataFiles clears such a pair
// once it is stale).  Until Complete succeeds, the reservation removes
// both files when it goes (or on Discard).
class QueuePairReservation {
public:
    QueuePairReservation() = default;
    ~QueuePairReservation() { Discard(); }
    QueuePairReservation(const QueuePairReservation&) = delete;
    QueuePairReservation& operator=(const QueuePairReservation&) = delete;

    bool reserved() const { return held_; }
    uint32_t id() const { return id_; }  // the identifier that named the pair (0: named by the caller)
    const std::string& dataPath() const { return dataPath_; }
    const std::string& commandPath() const { return commandPath_; }
    // The data file, open for writing (binary), empty at first.
    int dataHandle() const { return data_.get(); }
    // Appends size bytes to the data file; false when that failed.
    bool WriteData(const char* data, size_t size);
    bool WriteData(const std::string& bytes) { return WriteData(bytes.data(), bytes.size()); }
    // The data file is complete: it is flushed to stable storage when sync
    // is set and closed (false: that failed, and both files are removed).
    bool FinishData(bool sync);
    // FinishData, unless done before; then the command file is written (by
    // writeCommand, through its open binary handle, or as commandBytes
    // exactly), flushed when sync is set, unlocked and closed.  true: the
    // pair is in the queue and no longer the reservation's.  false: a step
    // failed and both files are removed.
    bool Complete(const std::function<bool(int handle)>& writeCommand, bool sync);
    bool Complete(const std::string& commandBytes, bool sync);
    // Closes and removes both files of a reservation not completed.
    void Discard();

private:
    friend int ReserveQueuePairNamed(const char* dataPath, const char* commandPath, QueuePairReservation* pair);
    friend int ReserveQueuePair(const char* queueFolder, const QueuePairEndings& endings,
                                QueuePairReservation* pair);
    bool held_ = false;
    uint32_t id_ = 0;
    std::string dataPath_, commandPath_;
    TrackedFile data_, command_;
};

// Reserves a pair in queueFolder (ending with '/') named by a fresh message
// identifier (GetID) in eight lowercase hexadecimal digits with endings.
// An identifier whose data or command file name is taken (in any case), or
// that names a message of the folder's mailbox ("<id>.zas", or "<id>.zan"
// of one being written; looked for before the names are taken and again
// after), is passed over for the next one, up to kQueuePairAttempts
// identifiers.
// *pair must not hold a reservation.
int ReserveQueuePair(const char* queueFolder, const QueuePairEndings& endings, QueuePairReservation* pair);
// The same for two names the caller chose; one of them taken gives
// kPairNamesTaken at once.
int ReserveQueuePairNamed(const char* dataPath, const char* commandPath, QueuePairReservation* pair);

}  // namespace rz
