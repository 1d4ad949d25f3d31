// zas_publish.h - a header record appears under its ".zas" name whole, or
// not at all.
//
// Every reader of the post office (the workstations' clients, the send call,
// the mailbox command) takes a message by its header record, "*.zas".  A
// record created empty and filled afterwards is a damaged message to them
// while it is written, and stays one when its writer dies or the disk fills
// up.  So a record is written under the message's draft name, base + ".zan"
// (no reader lists it; the removal of a message's files by base + ".*" still
// takes it), and once it is whole and closed it gets its ".zas" name by a
// link that never replaces a name; then the draft name goes.  A writer that
// dies between the link and that removal leaves the draft as a second name
// of the published record: no reader takes it, and RemoveZasDraft drops it
// without touching the record.
//
// Creating the draft exclusively is also what reserves a free base for a new
// message: a base whose record or draft exists is another message's.  A new
// message takes only a base of which the folder holds no file at all: a
// mailbox folder may also be a queue folder, whose pairs ("<id>.d"/"<id>.x",
// "<id>.dat"/"<id>.xq") are named by the same identifiers, and identifiers
// repeat once the counter has started again.  A copy cut short has its
// files removed by base + ".*", which must never take another's file.
//
// How it fails: a draft that cannot be created or written, or a link that
// cannot be made, leaves no file of either name behind (errno and the
// platform's storage-fault note tell why); a ".zas" name that exists is
// never replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/store_file.h"
#include "store/zas_record.h"

namespace rz {

// The extension of a record being written.
inline constexpr char kZasDraftExtension[] = "zan";

// base (folder and the eight-digit name, no extension) + ".zan".
std::string ZasDraftPath(const std::string& base);

// Results of ReserveZasBase.
constexpr int kReserveDone = 0;
constexpr int kReserveTaken = 1;    // a file of base's name exists: another message's or pair's base
constexpr int kReserveFailed = 2;   // the draft cannot be created, or the folder cannot be looked at (not a name clash)

// Reserves base for a new message: creates its draft exclusively, open for
// writing in mode 0 with keys, into *draft, and then refuses
// the base (dropping the draft) when the folder holds a file of a queue or
// notification pair of that base (".d", ".x", ".xxx", ".xn", ".dat",
// ".xq", in any case; a folder of such a name is not one).  The look comes
// after the draft is made, so a writer of a pair that looks for the draft
// before and after it takes its names (ReserveQueuePair) and this look
// cannot both miss each other.  It costs a status look per ending, however
// full the folder is.
int ReserveZasBase(const std::string& base, const KeySet& keys, StoreFile* draft);

// Results of PublishZasRecord and WriteNewZasFile.
constexpr int kPublishDone = 0;
constexpr int kPublishWriteFailed = 1;   // the record or its name could not be written; nothing published
constexpr int kPublishNameTaken = 2;     // base + ".zas" exists: nothing replaced

// Writes record (430 bytes) into the reserved draft, closes it, gives the
// file the modification time fileTime (a packed date-time; 0 leaves it),
// links it to base + ".zas" and removes the draft name (in a
// DeferringZasRecords scope, the link is left to its batch).  On a failure
// the draft is closed and removed.
int PublishZasRecord(StoreFile* draft, const std::string& base, const ZasRecord& record, uint32_t fileTime);

// Records of copies written in a batch and made visible together.  While a
// DeferringZasRecords scope of this thread names a batch, PublishZasRecord
// writes the record into the draft, closes it (the draft is then the whole
// record, under a name no reader lists), gives it its time, and leaves the
// link to the batch (kPublishDone).  Whoever owns the batch brings the
// copies' files and drafts to stable storage first, then Publish links
// every record to its ".zas" name, in the order they were written, and
// runs what waited for each (WhenZasVisible).  So a copy becomes visible
// only once all of it is on stable storage, and one flush serves the
// whole batch.  A record never published stays a draft: the removal of a
// copy cut short (base + ".*") takes it.
class ZasRecordBatch {
public:
    ZasRecordBatch() = default;
    ZasRecordBatch(const ZasRecordBatch&) = delete;
    ZasRecordBatch& operator=(const ZasRecordBatch&) = delete;

    struct Failure {
        std::string base;
        bool nameTaken;  // the ".zas" name is another message's now (nothing replaced)
    };
    bool empty() const { return pending_.empty(); }
    const std::vector<std::string>& bases() const { return bases_; }
    // Links the records (see above); the batch is empty afterwards.  The
    // records that could not be linked keep their drafts (a name taken,
    // or errno's reason; nothing is waited for of them).
    std::vector<Failure> Publish();
    // Forgets base's record (it stays a draft), or every record.
    void Forget(const std::string& base);
    void Clear();

private:
    friend int PublishZasRecord(StoreFile*, const std::string&, const ZasRecord&, uint32_t);
    friend void WhenZasVisible(const std::string&, std::function<void()>);
    struct Pending {
        std::string base;
        std::vector<std::function<void()>> visible;
    };
    std::vector<Pending> pending_;
    std::vector<std::string> bases_;
};

// The scope in which PublishZasRecord leaves the link to batch.
class DeferringZasRecords {
public:
    explicit DeferringZasRecords(ZasRecordBatch* batch);
    ~DeferringZasRecords();
    DeferringZasRecords(const DeferringZasRecords&) = delete;
    DeferringZasRecords& operator=(const DeferringZasRecords&) = delete;

private:
    ZasRecordBatch* outer_;
};

// Runs action once base's record is visible: at once, or after the batch
// that holds the record published it (never when that fails).
void WhenZasVisible(const std::string& base, std::function<void()> action);

// Gives up a reservation: closes the draft and removes its name.
void DropZasReservation(StoreFile* draft, const std::string& base);

// A record for a base that only this writer uses (a message filed under its
// own name into another folder, whose other files may be there already): a
// draft left by a writer of that base that was cut short goes first
// (removing a name never touches a record it may share), then the draft is
// created exclusively (refused when the ".zas" exists) and the record
// published.
// kPublishDone, kPublishWriteFailed or kPublishNameTaken.
// The record is written in mode 0 with keys.
int WriteNewZasFile(const std::string& base, const KeySet& keys, const ZasRecord& record);

// Removes base's draft name, if there is one (a second name of a published
// record, or what a writer cut short left).
void RemoveZasDraft(const std::string& base);

// Whether a file "*.zas" of size bytes is a message for a reader that lists
// records: an empty one is what a writer that creates the file first and
// fills it last (other programs of the post office, and this one before)
// left while it writes or after it died; it is passed over as if absent.
// A record of any other size is a message, damaged unless it is whole.
inline bool IsListedZasSize(uint64_t size) { return size != 0; }

}  // namespace rz
