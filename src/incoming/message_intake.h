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
// (its header record written), a line "K <key> <copy>" is appended to the
// locked X-file and flushed to disk; before the pair is removed the copies
// are flushed to stable storage.  A pair processed again after a crash
// skips the recipients whose copy is complete and removes the remains of a
// copy that was cut short, then writes it anew; a pair whose copies were
// all written is only removed.  Readers of X-files ignore lines of letters
// they do not know.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ptr_list.h"
#include "post/recipient_entry.h"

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

// Pairs whose copies are written, waiting for one flush of the file systems
// their copies are on before they are removed (each delivered pair must be
// on stable storage before its queue files go; one flush serves many).  A
// pair stays locked while it waits.  The batch flushes itself when it holds
// kDeliveredPairsBatch pairs and when it is destroyed; Flush does it at once.
// A flush that fails removes nothing: those pairs stay queued (unlocked),
// and a later walk finds their copies complete and removes them; Flush then
// returns false and failed() stays true.
constexpr size_t kDeliveredPairsBatch = 64;
class DeliveredPairs {
public:
    DeliveredPairs();
    ~DeliveredPairs();
    DeliveredPairs(const DeliveredPairs&) = delete;
    DeliveredPairs& operator=(const DeliveredPairs&) = delete;
    void Add(std::unique_ptr<PairJournal> journal, const std::string& xPath, const std::string& dPath,
             const std::set<std::string>& folders);
    bool Flush();
    bool failed() const;

private:
    struct Pair;
    std::vector<std::unique_ptr<Pair>> pairs_;
    std::set<std::string> folders_;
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
