// message_intake.h - one queued pair (X-file and D-file) of the incoming
// queue taken from the queue to the mailboxes.
//
// ProcessIncomingMessage reads the message's head, parks pieces of split
// messages (message/partial) in their split folder, works out the
// recipients (from the head, the X-file's envelope, or the mailbox the
// X-file names), writes one copy per mailbox, starts the per-mailbox
// programs, queues delivery and non-delivery notifications and removes the
// pair.  A pair that cannot be handled is postponed: moved into the queue's
// "odlozeno" folder (created when missing).  When the fault is the local
// storage's rather than the message's (a full disk, an I/O error), or the
// pair cannot be moved, it stays in the queue as it is for a later walk; a
// pair is never removed without a copy.
//
// Delivery is exactly once.  Before a copy becomes visible in a mailbox
// (its header record given its name), a line "K <key> <copy>" is appended
// to the locked X-file, and the copy's files and that line reach stable
// storage (with the other copies of the batch, see DeliveredPairs); before
// the pair is removed the copies' names are on stable storage too.  A pair processed again after a crash
// skips the recipients whose copy is complete and removes the remains of a
// copy that was cut short, then writes it anew; a pair whose copies were
// all written is only removed.  Readers of X-files ignore lines of letters
// they do not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ptr_list.h"
#include "platform/flush_set.h"
#include "post/recipient_entry.h"
#include "store/zas_publish.h"

namespace rz {

// Results of ProcessIncomingMessage.
constexpr int kIntakeDelivered = 0;        // handled; both files removed
constexpr int kIntakeDataUnreadable = -1;  // the D-file cannot be opened; postponed
constexpr int kIntakeBadHeader = -2;       // head syntax error (postponed), or a piece without id (removed)
constexpr int kIntakeSplitPiece = -3;      // a message/partial piece moved to its split folder
constexpr int kIntakeWriteFailed = -4;     // a mailbox folder or store file cannot be written; postponed
// Nothing can be stored now through no fault of the message (a full disk or
// quota, an I/O error; or the pair cannot be moved into "odlozeno"): the
// pair stays in the queue untouched, with what its journal records, and a
// later walk delivers each missing copy once.
constexpr int kIntakeNotStored = -5;

inline constexpr char kPostponedFolder[] = "odlozeno";

class PairJournal;

// The copies written for a batch of pairs and the pairs themselves.  A
// copy is written whole, its header record into its draft, and its ~K line
// appended to its pair's journal; Flush then brings the copies' files, the
// drafts and the journals to stable storage in one flush (each file's data
// and each folder the batch touched, plat::FlushSet), makes every copy
// visible by giving its record its name, flushes those names, and only then
// removes the pairs (each delivered pair must be on stable storage before
// its queue files go; one flush serves many).  A pair stays locked while it
// waits.  The batch flushes itself when it holds kDeliveredPairsBatch pairs
// or its first copy has waited kDeliveredPairsWaitMs (the first copies
// appear within a second), and when it is destroyed; Flush does it at
// once.  A flush that fails makes nothing visible and removes nothing:
// those pairs stay queued (unlocked), a later walk finds by their journals
// what is complete, removes the rest and writes it anew; Flush then
// returns false and failed() stays true.  A copy whose record cannot be
// given its name keeps its pair queued in the same way.
constexpr size_t kDeliveredPairsBatch = 64;
constexpr uint32_t kDeliveredPairsWaitMs = 500;
class DeliveredPairs {
public:
    DeliveredPairs();
    ~DeliveredPairs();
    DeliveredPairs(const DeliveredPairs&) = delete;
    DeliveredPairs& operator=(const DeliveredPairs&) = delete;
    // A pair whose copies are all written.
    void Add(std::unique_ptr<PairJournal> journal, const std::string& xPath, const std::string& dPath);
    // current: the journal of a pair not added (it leaves the queue in
    // another way), whose copies are made visible with the batch.
    bool Flush(PairJournal* current = nullptr);
    bool failed() const;

    // For the intake: what the copies written into the batch touched, their
    // records, and whose pair each copy (by its base) is.
    plat::FlushSet& files();
    ZasRecordBatch& records();
    void Owns(const std::string& base, PairJournal* journal);
    // The copies of journal's pair are dropped from the batch (drafts stay).
    void Forget(PairJournal* journal);

private:
    bool Due() const;
    struct Pair;
    std::vector<std::unique_ptr<Pair>> pairs_;
    plat::FlushSet files_;
    ZasRecordBatch records_;
    std::map<std::string, PairJournal*> owners_;
    bool timing_ = false;
    uint32_t started_ = 0;
    bool failed_ = false;
};

// xFile: the X-file, open for reading and writing and locked by the caller;
// it is closed here on every way out.  envelopeRecipients and
// envelopeSender: from the X-file (either may be null).  field1 and field2:
// the two fields of its P line.  *restart is set when a split message was
// reunited into a new queued pair.  batch, when given, takes the delivered
// pair for removal (null: flushed and removed before the call returns).
// xText, when given, is the X-file's whole contents, read under the lock
// just before, leaving the handle at the file's end (its journal is taken
// from it rather than read again).
int ProcessIncomingMessage(int xFile, const char* xPath, const char* dPath, PtrList* envelopeRecipients,
                           const RecipientEntry* envelopeSender, const std::string& field1,
                           const std::string& field2, bool* restart, DeliveredPairs* batch = nullptr,
                           const std::string* xText = nullptr);

// A pair whose copies were all written and whose removal was cut short is
// removed (D-file, if still there, and the locked X-file, which is closed):
// true.  false for any other pair; its X-file stays open and locked.
// xText as for ProcessIncomingMessage.
bool RemoveFinishedPair(int xFile, const char* xPath, const char* dPath, const std::string* xText = nullptr);

// Postpones a pair whose processing failed in a way nothing above foresaw:
// the locked X-file (closed here) and its D-file move as a failed intake
// would move them, with reason logged first.  kIntakeWriteFailed, or
// kIntakeNotStored when the pair could not be moved and stays queued.
int PostponePair(int xFile, const char* xPath, const char* dPath, const char* reason);

}  // namespace rz
