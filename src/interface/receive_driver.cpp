// receive_driver.cpp - the POP3 receive flow (see receive_driver.h).
#include "interface/receive_driver.h"
#include "interface/server_settings_step.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "interface/call_frame.h"
#include "net/connection_guard.h"
#include "platform/files.h"
#include "platform/flush_set.h"
#include "platform/name_index.h"
#include "platform/paths.h"
#include "pop3/box_file.h"
#include "pop3/pop3_client.h"
#include "pop3/server_list.h"
#include "post/internet_config_state.h"
#include "post/queue_files.h"
#include "store/ids.h"

namespace rz {

namespace {

constexpr uint16_t kRetrieved = RIVEZODE_POP3_RETRIEVED;
constexpr uint16_t kDelete = RIVEZODE_POP3_DELETE;
constexpr uint16_t kRetrieve = RIVEZODE_POP3_RETRIEVE;
constexpr uint16_t kDeleted = RIVEZODE_POP3_DELETED;

// The queue folder as it is spelled on disk, for looking names up in it.
std::string QueueFolderOnDisk() { return plat::ResolvePath(InternetQueueFolder()); }

// Whether an entry of the queue folder has the name of path in any case: what
// FileExists tells of a file, asked of the folder's name index directly (one
// look at the folder instead of the several of resolving the path and then
// reading its status).  An entry that is a folder counts as well, which only
// makes the caller skip one more identifier.  Without a queue folder name
// the plain test is used.
bool QueueHasName(const std::string& queue, const char* path) {
    const char* name = nullptr;
    for (const char* p = path; *p != 0; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (queue.empty() || name == nullptr) return FileExists(path);
    return !plat::FindNameNoCase(queue, name, std::strlen(name)).empty();
}

// The name an X-file is written under before its message is on stable
// storage: the walk of the queue passes it over, and it becomes the X-file
// by one rename.  "0012ab3f.x" is staged as "0012ab3f.xn".
std::string StagedName(const char* xFile) { return std::string(xFile) + "n"; }

// A D-file in the queue for a fresh identifier, its name taken by exclusive
// creation so that a file another process made meanwhile under the same
// name is never overwritten: a name taken is skipped, as is one whose
// X-file exists (the counter fell back to the clock, or an X-file outlived
// its D-file), whose pair would otherwise be mixed with ours.  file->handle
// is the new file open for writing, or -1 when the creation failed for
// another reason than the name being taken: the retrieval then reports the
// file as one that could not be created (nothing was made).
// queue: the queue folder as it is spelled on disk (see QueueFolderOnDisk).
bool NewDataFile(const std::string& queue, char* dFile, char* xFile, ReservedMessageFile* file) {
    if (InternetQueueFolder()[0] == 0) return false;  // no queue: nothing may be written
    for (int attempt = 0; attempt < 100; ++attempt) {
        int n = std::snprintf(dFile, kPathSize, "%s%8.8x.d", InternetQueueFolder(), GetID());
        if (n < 0 || n + 1 >= static_cast<int>(kPathSize)) return false;
        XFileNameFor(dFile, xFile, kPathSize);
        int handle = TrackedOpen(dFile, plat::kWrOnly | plat::kCreat | plat::kExcl | plat::kBinary);
        if (handle < 0 && errno == EEXIST) continue;
        if (QueueHasName(queue, xFile) || QueueHasName(queue, StagedName(xFile).c_str())) {
            if (handle >= 0) {
                TrackedClose(handle);
                plat::Remove(dFile);
            }
            continue;
        }
        file->name = dFile;
        file->handle = handle;
        file->identity = nullptr;
        return true;
    }
    return false;
}

// Owns the identity a retrieval took from the message's head.
void CountRemaining(const POP3MessageEntry* list, uint32_t count, uint32_t* remainingCount,
                    uint32_t* remainingSize) {
    *remainingCount = 0;
    *remainingSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (list[i].flags & kRetrieved) continue;
        ++*remainingCount;
        *remainingSize = SaturatingAdd(*remainingSize, list[i].size);
    }
}

// A message queued without its box entry: the entry waits in the journal
// (a later batch or call appends it), or none could be made of the message
// (a later call fetches it again).  The user and the log are told.
void ReportUnrecorded(int result, const char* boxPath, uint32_t number, const char* pop3User) {
    ReportStatus(CZ("Chyba při zápisu záznamu o přijetí zásilky č. %u."), number);
    LogText(CZ("Chyba %d při zápisu záznamu o přijetí zásilky č. %u účtu '%s' do souboru '%s'.\n"), result,
            number, pop3User, boxPath != nullptr ? boxPath : InternetQueueFolder());
}

// A message whose box entry could not be written is not queued: the log
// tells why (it is still on the server and is fetched by a later call).
void LogWithdrawn(int result, const char* boxPath, uint32_t number, const char* pop3User) {
    LogText(CZ("Chyba %d při zápisu záznamu o přijetí zásilky č. %u účtu '%s' do souboru '%s'; zásilka zůstává na "
               "serveru.\n"),
            result, number, pop3User, boxPath != nullptr ? boxPath : InternetQueueFolder());
}

}  // namespace

bool WithinSizeLimit(uint32_t size, int32_t limit) {
    return limit == -1 || static_cast<int64_t>(size) < static_cast<int64_t>(limit);
}

bool LockAccountForSession(const char* pop3User, const char* pop3Server, AccountLock* lock) {
    if (LockPOP3Account(pop3User, pop3Server, lock) == kAccountLocked) return true;
    ReportStatus("%s", CZ("Chyba - se schránkou se již pracuje."));
    return false;
}

void BeginReceiveCall(ReceiveCounts* counts, RiveZodeHostWindow* hostWindow, uint32_t statusMessage) {
    ZeroOut(counts->remainingCount, counts->remainingSize, counts->skippedCount);
    BeginCall(hostWindow, statusMessage);
    counts->remainingCount = OutOrSpare(counts->remainingCount, &counts->spare[0]);
    counts->remainingSize = OutOrSpare(counts->remainingSize, &counts->spare[1]);
    counts->skippedCount = OutOrSpare(counts->skippedCount, &counts->spare[2]);
}

namespace {

// Whether the host has asked the call to stop.  The network waits see the
// request only when a wait runs a whole round without data, which a server
// that answers at once never lets happen; so the retrieval loops ask as well
// at every message boundary: before a RETR or a DELE goes out, and when a
// batch is complete.  A request seen there ends the loop with the batch in
// hand committed (its messages queued and recorded, so none of them is
// fetched again) and without any further command but QUIT: a message whose
// RETR was not sent stays on the server untouched, and no DELE goes out
// after the request, not even one a committed message is owed (its box
// entry is delete-at-once, so a later call deletes it).
bool Interrupted() { return InterruptionFlag != 0; }

// The entry point's result and status text for a failed retrieval.
int32_t RetrievalFailure(int r) {
    switch (r) {
    case kTransferLost:
        ReportStatus("%s", CZ("Příjem přerušen."));
        return kResultInterrupted;
    case kTransferRefused:
        ReportStatus("%s", CZ("Požadavek na příjem souboru odmítnut."));
        return kResultRetrievalRefused;
    case kTransferFileFailed:
        ReportStatus("%s", CZ("Chyba při zápisu do výstupního souboru."));
        return kResultWriteFailed;
    case kTransferBusy:
        ReportStatus("%s", CZ("Chyba - se schránkou se již pracuje."));
        return kResultAccountBusy;
    default:
        return r;
    }
}

// The entry point's result of an interruption seen by the loops.
int32_t Interruption() { return RetrievalFailure(kTransferLost); }

// The queue files of one pair, by its base name (eight hex digits).
struct PairNames {
    std::string dFile, xFile, staged;
    explicit PairNames(const std::string& base)
        : dFile(std::string(InternetQueueFolder()) + base + ".d"), xFile(std::string(InternetQueueFolder()) + base + ".x"),
          staged(StagedName(xFile.c_str())) {}
};

bool IsPairBase(const std::string& key) {
    if (key.size() != 8) return false;
    for (char c : key)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string BaseOf(const char* dFile) {
    const char* name = dFile;
    for (const char* p = dFile; *p != 0; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    return std::string(name, dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name));
}

// The messages retrieved since the last flush, and how they are put into
// the queue and the box file together.  Each message is retrieved into its
// D-file and its X-file written under the staged name, and its box entry
// goes to the account's journal (box_file.h).  Commit then, for the whole
// batch: flushes the files the batch wrote (D-files, staged X-files,
// journal) and the folders it made names in, marks the journal's entries
// committed (flushed), renames each staged X-file to its own name (the pair
// is now complete for the walk), flushes the queue folder, appends the
// entries to the box file in one write (flushed), removes the journal, and
// only then lets the messages be deleted from the server.  So a box entry never reaches the disk before
// its pair, and a process killed anywhere leaves what ResolveJournal puts
// right at the next retrieval of the account (see there).
class RetrievalBatch {
public:
    RetrievalBatch(BoxAppender* box, const char* pop3User, bool deleteAfter)
        : box_(box), pop3User_(pop3User), deleteAfter_(deleteAfter) {}

    // The messages of a batch share one flush: enough of them that the
    // flushes cost little beside the transfers, few enough that their
    // entries wait only moments.
    static constexpr size_t kMessages = 32;

    bool Full() const { return items_.size() >= kMessages; }

    // What the batch's retrievals write is collected here (see Commit).
    plat::FlushSet& files() { return files_; }
    bool Holds(uint32_t index) const {
        for (const Item& item : items_)
            if (item.index == index) return true;
        return false;
    }

    // How a message retrieved into its D-file goes on (see Add).
    enum class Admission {
        kStaged,      // its entry is journaled: X-file under the staged name
        kUnrecorded,  // no entry can be made of it: X-file at once, reported
        kWithdrawn,   // its entry could not be written: not to be queued
    };

    // Message index (list position), retrieved into dFile, joins the
    // batch: its entry is made and journaled, and its X-file is then to be
    // written under the staged name (and renamed at the commit).  A message
    // whose entry cannot be made because it has no head to take an
    // identity from gets its X-file at once and is reported unrecorded at
    // the commit (every call would find it so).  A message whose entry
    // could be made but not written (no box file can be found or made, the
    // journal cannot take it, the identity cannot be read, no memory) is
    // withdrawn: the caller removes its D-file and ends the loop, and the
    // message stays on the server for a later call.  Queued without its
    // entry, it would be fetched and delivered a second time.  A journal
    // that failed a write may hold part of the line: no line follows it in
    // this call (no commit line would then cover a message that was never
    // queued), and the rest of the batch is rolled back at its commit.
    Admission Add(uint32_t index, const char* dFile, const char* uidl, const char* identity) {
        Item item{index, BaseOf(dFile), {}, 0, false};
        int made = ArrivalEntry(dFile, uidl, identity, deleteAfter_ ? 1 : 0, &item.entry);
        if (made == kArrivalNoHead) {
            item.unrecorded = made;
            items_.push_back(std::move(item));
            return Admission::kUnrecorded;
        }
        withdrawn_ = made != 0 ? made : box_->Locate(true);
        if (withdrawn_ != 0) return Admission::kWithdrawn;
        if (!journal_.HasBox()) journal_.SetBox(box_->path());
        if (broken_ || journal_.Add(item.base, item.entry) != 0) {
            broken_ = true;
            journaled_ = true;  // the journal may have been made for it
            withdrawn_ = kBoxFileFailed;
            return Admission::kWithdrawn;
        }
        item.journaled = true;
        journaled_ = true;
        items_.push_back(std::move(item));
        return Admission::kStaged;
    }

    // Why the last message was withdrawn (an entry or box file result).
    int withdrawn() const { return withdrawn_; }
    const char* boxPath() const { return box_->path(); }

    // The last message added leaves the batch: its X-file could not be
    // written (its D-file is removed).  When the journal cannot be told,
    // the whole batch is undone at its commit instead.
    void DropLast() {
        if (items_.empty()) return;
        if (items_.back().journaled && (broken_ || journal_.Cancel(items_.back().base) != 0)) broken_ = true;
        items_.pop_back();
    }

    // 0 with the list positions of the messages that may now be deleted
    // from the server (those of deleteAfter) in *deletable and every
    // message of the batch marked retrieved; 6 when the batch could not be
    // brought to stable storage (status text shown; its messages stay on
    // the server, and those not queued are removed or left to
    // ResolveJournal).
    int32_t Commit(POP3MessageEntry* list, std::vector<uint32_t>* deletable) {
        deletable->clear();
        if (items_.empty()) return 0;
        std::vector<Item> items = std::move(items_);
        items_.clear();
        if (broken_ || files_.Flush() != 0) {
            broken_ = false;
            RollBack(items);
            return WriteFailure();
        }
        if (journaled_ && journal_.Commit() != 0) {
            // The C line may be in the file: the journal decides from here.
            LeaveToJournal(items);
            return WriteFailure();
        }
        bool renamed = true;
        for (Item& item : items) {
            PairNames names(item.base);
            item.queued = !item.journaled || plat::Rename(names.staged.c_str(), names.xFile.c_str()) == 0;
            if (!item.queued) renamed = false;
        }
        if (!renamed || FlushQueueFolder() != 0) {
            // The pairs renamed are queued; their entries wait in the journal.
            for (const Item& item : items)
                if (item.queued) list[item.index].flags |= kRetrievedBit;
            LeaveToJournal(items);
            return WriteFailure();
        }
        std::vector<std::string> lines = std::move(carried_);
        carried_.clear();
        for (const Item& item : items)
            if (item.unrecorded == 0) lines.push_back(item.entry);
        int recorded = box_->AppendLines(lines, true);
        if (recorded == 0) {
            if (journaled_) journal_.Remove();
            journaled_ = false;
            RemoveLeftovers();
        } else {
            // Still in the journal: appended with the next batch, or by
            // ResolveJournal at a later call.
            carried_ = std::move(lines);
        }
        for (const Item& item : items) {
            int result = item.unrecorded != 0 ? item.unrecorded : recorded;
            if (result != 0) ReportUnrecorded(result, box_->path(), list[item.index].number, pop3User_);
            list[item.index].flags |= kRetrievedBit;
            if (deleteAfter_) deletable->push_back(item.index);
        }
        return 0;
    }

    // Puts right what an earlier call left in the account's journal (see
    // ResolveJournal); the messages it recorded have the entries in
    // *recorded.  0, or 6 when it could not (nothing should be fetched
    // then).
    int32_t ResolveJournal(std::vector<std::string>* recorded);

private:
    struct Item {
        uint32_t index;
        std::string base;
        std::string entry;
        int unrecorded;  // why no entry could be made, 0 when one was
        bool journaled;
        bool queued = false;
    };
    static constexpr uint16_t kRetrievedBit = RIVEZODE_POP3_RETRIEVED;

    // The names renamed into the queue, to stable storage.
    static int FlushQueueFolder() {
        plat::FlushSet names;
        names.AddFolder(InternetQueueFolder());
        return names.Flush();
    }

    static int32_t WriteFailure() {
        ReportStatus("%s", CZ("Chyba při zápisu do výstupního souboru."));
        return kResultWriteFailed;
    }

    // The batch is undone before it was committed: its files go (nothing
    // of it is queued), and with them the journal unless it still holds
    // entries of earlier batches.
    void RollBack(const std::vector<Item>& items) {
        for (const Item& item : items) {
            if (!item.journaled) continue;  // its pair is complete already
            PairNames names(item.base);
            plat::Remove(names.dFile.c_str());
            plat::Remove(names.staged.c_str());
        }
        if (journaled_ && carried_.empty() && leftovers_.empty()) {
            journal_.Remove();
            journaled_ = false;
        }
    }

    // What a failed commit leaves stays as it is for ResolveJournal: the
    // journal is not removed and no later batch of this call uses it.
    void LeaveToJournal(const std::vector<Item>&) {
        carried_.clear();
        leftovers_.clear();
        journaled_ = false;
        journal_.SetBox(nullptr);
    }

    // Staged X-files that the journal named but that never became pairs:
    // removed once the journal is gone (before, their absence would say
    // that they were renamed).
    void RemoveLeftovers() {
        for (const std::string& path : leftovers_) plat::Remove(path.c_str());
        leftovers_.clear();
    }

    BoxAppender* box_;
    const char* pop3User_;
    bool deleteAfter_;
    plat::FlushSet files_;
    BoxJournal journal_;
    bool journaled_ = false;              // the journal holds lines of this call
    bool broken_ = false;                 // the journal cannot be trusted: see Add, DropLast
    int withdrawn_ = 0;                   // see withdrawn
    std::vector<Item> items_;
    std::vector<std::string> carried_;    // entries in the journal not yet in the box file
    std::vector<std::string> leftovers_;  // see RemoveLeftovers
};

// What the journal tells, line by line (a process killed at any moment
// leaves one of these states):
// - an entry not committed: its message may not be complete on disk, and
//   no X-file of it was renamed into place; its D-file and its staged
//   X-file (written after the entry was journaled, so perhaps not at all)
//   are removed and it is not recorded: the message is still on the
//   server, since no DELE goes out before a commit, and is fetched again;
// - committed, the staged X-file still there: its pair was complete on
//   stable storage but not yet renamed; with its D-file the X-file is
//   renamed into place now and the entry recorded; without it (the walk
//   removes D-files left without an X-file after an hour) it is not
//   recorded, and the staged file goes with the journal;
// - committed, the staged X-file gone: it was renamed, so the message is
//   queued (or was delivered, or set aside, by the walk since): the entry
//   is recorded unless the box file holds it already.
// The renamed pairs are flushed before their entries are appended.
int32_t RetrievalBatch::ResolveJournal(std::vector<std::string>* recorded) {
    recorded->clear();
    int found = box_->Locate(false);
    if (found == kBoxNotFound) return 0;  // without a box file there is no journal
    if (found != kBoxOk) return 0;        // nothing can be told now; the retrieval finds out itself
    journal_.SetBox(box_->path());
    std::vector<BoxJournalItem> items;
    int r = BoxJournal::Read(journal_.path(), &items);
    if (r == kBoxNotFound) return 0;  // no journal
    if (r != kBoxOk) return WriteFailure();
    bool renamed = false, unresolved = false;
    std::vector<std::string> toRecord;
    for (const BoxJournalItem& item : items) {
        if (!IsPairBase(item.key)) continue;
        PairNames names(item.key);
        bool staged = FileExists(names.staged.c_str());
        if (!item.committed) {
            plat::Remove(names.dFile.c_str());
            if (staged && plat::Remove(names.staged.c_str()) != 0) unresolved = true;
        } else if (!staged) {
            toRecord.push_back(item.entry);
        } else if (!FileExists(names.dFile.c_str())) {
            leftovers_.push_back(names.staged);
        } else if (plat::Rename(names.staged.c_str(), names.xFile.c_str()) == 0) {
            renamed = true;
            toRecord.push_back(item.entry);
        } else {
            unresolved = true;
        }
    }
    if (renamed && FlushQueueFolder() != 0) unresolved = true;
    if (unresolved) {
        LeaveToJournal({});
        return WriteFailure();
    }
    // Entries appended before the process died are in the box file already.
    std::vector<std::string> missing;
    if (!toRecord.empty()) {
        BoxLines lines;
        if (lines.Read(box_->path()) != 0) {
            LeaveToJournal({});
            return WriteFailure();
        }
        std::set<std::string> present;
        for (size_t i = 0; i < lines.Count(); ++i)
            if (lines.At(i) != nullptr) present.insert(lines.At(i));
        for (const std::string& entry : toRecord)
            if (present.count(entry) == 0) missing.push_back(entry);
    }
    *recorded = std::move(toRecord);
    if (box_->AppendLines(missing, true) != 0) {
        // The journal stays; the next commit of this call appends them.
        carried_ = std::move(missing);
        journaled_ = true;
        return 0;
    }
    if (journal_.Remove() == 0) RemoveLeftovers();
    leftovers_.clear();
    return 0;
}

// Whether a list entry is the message of a box entry, as the box file is
// matched: where both hold a UIDL the UIDLs alone decide (a server may hold
// several messages with one Message-ID), else the identities.
bool IsMessageOf(const POP3MessageEntry& e, const std::string& boxEntry) {
    TrackedText uidl(BoxEntryUidl(boxEntry.c_str()));
    TrackedText identity(BoxEntryIdentity(boxEntry.c_str()));
    if (uidl && e.uidl != nullptr) return std::strcmp(uidl.get(), e.uidl) == 0;
    return identity && identity.get()[0] != 0 && e.identity != nullptr && std::strcmp(identity.get(), e.identity) == 0;
}

// The names and texts one call's retrievals share.
struct RetrievalRun {
    ConnHandle handle;
    POP3MessageEntry* list;
    uint32_t count;
    const char* localUser;
    const char* pop3Server;
    const char* pop3User;
    bool deleteAfter;
    BoxAppender* box;  // the account's box file, kept open for the loop
    std::string queue; // the queue folder as spelled on disk
    RetrievalBatch* batch;
};

// What follows a complete D-file: the message added to the batch (its
// entry journaled), then its X-file written under the staged name.  0; 6
// when the X-file could not be made or the message was withdrawn from the
// batch (its entry could not be written): the D-file is removed, and the
// message stays on the server.
// file: the D-file's retrieval (its identity taken from the message's head
// while it was written, null: read from the D-file).
int32_t StoreRetrieved(RetrievalRun* run, POP3MessageEntry* entry, uint32_t index, const char* dFile,
                       const char* xFile, const ReservedMessageFile& file) {
    const char* identity = entry->identity != nullptr ? entry->identity : file.identity;
    RetrievalBatch::Admission admitted = run->batch->Add(index, dFile, entry->uidl, identity);
    if (admitted == RetrievalBatch::Admission::kWithdrawn) {
        plat::Remove(dFile);
        LogWithdrawn(run->batch->withdrawn(), run->batch->boxPath(), entry->number, run->pop3User);
        ReportStatus("%s", CZ("Chyba při zápisu do výstupního souboru."));
        return kResultWriteFailed;
    }
    bool staged = admitted == RetrievalBatch::Admission::kStaged;
    std::string xTarget = staged ? StagedName(xFile) : std::string(xFile);
    int xHandle = OpenCommandFile(xTarget.c_str(), run->localUser, run->pop3User);
    if (xHandle < 0) {
        plat::Remove(dFile);
        run->batch->DropLast();
        ReportStatus("%s", CZ("Chyba při zápisu do výstupního souboru."));
        return kResultWriteFailed;
    }
    // A failed close shows again in the flush of the batch.
    CloseCommandFile(xHandle, false);
    ReportStatus("%s", CZ("Zásilka přijata."));
    return 0;
}

// Retrieves message entry (list position index) into a fresh D-file and
// stores it (staged X-file, batch).  Its RETR goes out here, or went out
// ahead (sentAhead: only the reply is taken, and thrown away when no D-file
// can be made).  0, or the entry point's result.
int32_t RetrieveAndStore(RetrievalRun* run, uint32_t index, bool sentAhead) {
    // The D-file, the staged X-file and the journal go to stable storage
    // with the batch's flush.
    plat::CollectingFiles collect(&run->batch->files());
    POP3MessageEntry* entry = &run->list[index];
    char dFile[kPathSize], xFile[kPathSize];
    ReservedMessageFile file;
    if (!NewDataFile(run->queue, dFile, xFile, &file)) {
        if (sentAhead) Pop3ReceiveRetrieve(run->handle, entry->number, nullptr, false);
        ReportStatus("%s", CZ("Chyba při zápisu do výstupního souboru."));
        return kResultWriteFailed;
    }
    ReportStatus(CZ("Přijímám zásilku č. %u/%u..."), entry->number, run->count);
    // The reserved D-file is the retrieval's from here: removed by it on
    // every failure.  It is flushed with its batch.
    file.sync = false;
    int r = sentAhead ? Pop3ReceiveRetrieveReserved(run->handle, entry->number, &file, true)
                      : Pop3RetrieveReserved(run->handle, entry->number, &file, true);
    TrackedText head(file.identity);
    if (r != 0) return RetrievalFailure(r);
    return StoreRetrieved(run, entry, index, dFile, xFile, file);
}

// Whether entry, retrieved in this call, is deleted by the loop's DELE of
// marked messages (not by deleteAfterRetrieval): its batch must be on
// stable storage first.
bool DeletedAfterItsBatch(const RetrievalRun& run, const POP3MessageEntry& entry) {
    return (entry.flags & kDelete) && !run.deleteAfter;
}

// One command at a time: each reply is read before the next command goes out.
int32_t RetrieveInStep(RetrievalRun* run) {
    std::vector<uint32_t> deletable;
    // The batch to stable storage, then the DELE of its messages that go
    // with deleteAfterRetrieval (deleted only when the server says so; a
    // refused DELE is not tried a second time).
    // An interruption seen before one of these DELEs ends the loop (5).
    auto commit = [&]() -> int32_t {
        if (int32_t r = run->batch->Commit(run->list, &deletable); r != 0) return r;
        for (uint32_t i : deletable) {
            if (Interrupted()) return Interruption();
            if (Pop3Delete(run->handle, run->list[i].number) == 0) run->list[i].flags |= kDeleted;
        }
        return 0;
    };
    // The loop ends at a message boundary: the batch in hand committed, no
    // further command.  A batch that could not be committed gives 6.
    auto interrupted = [&]() -> int32_t {
        int32_t r = commit();
        return r != 0 ? r : Interruption();
    };
    for (uint32_t i = 0; i < run->count; ++i) {
        if (Interrupted()) return interrupted();
        POP3MessageEntry& entry = run->list[i];
        uint32_t number = entry.number;
        bool deleteTried = false;
        if (entry.flags & kRetrieve) {
            if (int32_t r = RetrieveAndStore(run, i, false); r != 0) {
                commit();  // the messages before it keep their files and entries
                return r;
            }
            deleteTried = run->deleteAfter;  // its DELE follows its batch
            if (run->batch->Full() || DeletedAfterItsBatch(*run, entry))
                if (int32_t r = commit(); r != 0) return r;
        }
        if ((entry.flags & kDelete) && !(entry.flags & kDeleted) && !deleteTried) {
            if ((entry.flags & kRetrieve) && !(entry.flags & kRetrieved)) continue;  // not stored: kept
            if (Interrupted()) return interrupted();
            if (Pop3Delete(run->handle, number) != 0) {
                int32_t r = commit();
                return r;
            }
            entry.flags |= kRetrieved | kDeleted;
        }
    }
    if (Interrupted()) return interrupted();
    return commit();
}

// Messages whose commands are out at once on a server that pipelines: enough
// to keep a link with a real round-trip time busy, few enough that the
// commands (about 25 bytes a message) always fit the socket buffers, so that
// sending never waits for a server that is itself waiting for us to read.
constexpr uint32_t kPipelineDepth = 32;

// The pipelined retrieval loop.  While one message is read and stored, the
// LIST and RETR of the next ones are already on their way, and the DELE of
// each message of a batch goes out once the batch is on stable storage,
// its reply taken later in turn.  The replies come in the order of the
// commands; the queue of commands sent says whose reply is next.
// Everything else is as in RetrieveInStep: the same files in the same
// order, the same texts and results.  A deletion whose failure ends the
// loop (a message marked for deletion, unless it goes with
// deleteAfterRetrieval) is a barrier: no command of a later message goes
// out before it, the replies still outstanding are taken, and its DELE is
// sent and answered on its own, so the loop ends exactly where it ends in
// step.  Before any return, every reply still outstanding is taken (a
// message is then read and thrown away), so that QUIT gets its own reply.
class RetrievalPipeline {
public:
    explicit RetrievalPipeline(RetrievalRun* run) : run_(run) {}

    int32_t Run() {
        for (uint32_t i = 0; i < run_->count; ++i) {
            if (Interrupted()) return Finish(0);
            POP3MessageEntry& entry = run_->list[i];
            bool deleteTried = false;
            if (entry.flags & kRetrieve) {
                // The messages before it keep their files and entries.
                if (int32_t r = RetrieveOne(i); r != 0) return Finish(r);
                deleteTried = run_->deleteAfter;  // its DELE follows its batch
                if (run_->batch->Full() || DeletedAfterItsBatch(*run_, entry)) {
                    if (int32_t r = Commit(); r != 0) return Close(r);
                }
            }
            if ((entry.flags & kDelete) && !(entry.flags & kDeleted) && !deleteTried) {
                if ((entry.flags & kRetrieve) && !(entry.flags & kRetrieved)) continue;  // not stored: kept
                if (Interrupted()) return Finish(0);
                TakeOutstanding();  // only DELE replies: nothing passes a barrier
                if (Pop3Delete(run_->handle, entry.number) != 0) return Finish(0);
                entry.flags |= kRetrieved | kDeleted;
            }
        }
        return Finish(0);
    }

private:
    struct Sent {
        bool isDelete;
        uint32_t index;  // into the list
    };

    // The batch to stable storage; the DELE of each of its messages that
    // goes with deleteAfterRetrieval is sent (none once the host asked the
    // call to stop).  0 or 6.
    int32_t Commit() {
        std::vector<uint32_t> deletable;
        if (int32_t r = run_->batch->Commit(run_->list, &deletable); r != 0) return r;
        for (uint32_t i : deletable) {
            if (Interrupted()) break;
            if (Pop3SendDelete(run_->handle, run_->list[i].number) == 0) sent_.push_back({true, i});
        }
        return 0;
    }

    // The end of the loop with result so far (0: every step before
    // succeeded): the batch in hand committed, then Close.
    int32_t Finish(int32_t result) {
        int32_t committed = Commit();
        return Close(result != 0 ? result : committed);
    }

    // Leaves the session ready for QUIT: every reply still outstanding is
    // taken.  After an interruption the retrievals sent ahead are not read
    // (they may be large): the connection is closed at once, without QUIT,
    // and the caller's Pop3Quit finds it gone.  The server then keeps every
    // message, also those whose DELE went out before (a POP3 server
    // deletes only at QUIT); their box entries are delete-at-once, so the
    // next call deletes them.  With only DELE replies outstanding those are
    // taken and the session ends with QUIT as usual.  An interrupted call
    // ends with 5 unless an earlier step failed.
    int32_t Close(int32_t result) {
        if (!Interrupted()) {
            TakeOutstanding();
            return result;
        }
        if (retrievalsOut_ > 0) {
            DestroyConnection(run_->handle, 0);
            sent_.clear();
            retrievalsOut_ = 0;
        } else {
            TakeOutstanding();
        }
        return result != 0 ? result : Interruption();
    }

    // Whether a deletion of this entry, when it fails, ends the loop.
    bool IsBarrier(const POP3MessageEntry& e) const {
        return (e.flags & kDelete) && !(e.flags & kDeleted) && !((e.flags & kRetrieve) && run_->deleteAfter);
    }

    // Sends the commands of the messages from the current one on, up to the
    // depth and never past a barrier.  false when sending failed.
    bool SendAhead(uint32_t current) {
        if (blockedAt_ != kNone) {
            if (current <= blockedAt_) return true;
            blockedAt_ = kNone;
        }
        if (nextToSend_ < current) nextToSend_ = current;
        while (retrievalsOut_ < kPipelineDepth && nextToSend_ < run_->count) {
            if (Interrupted()) return true;  // no RETR after the request; the loop stops
            uint32_t index = nextToSend_;
            const POP3MessageEntry& e = run_->list[index];
            bool barrier = IsBarrier(e);
            if (e.flags & kRetrieve) {
                if (Pop3SendRetrieve(run_->handle, e.number) != 0) return false;
                sent_.push_back({false, index});
                ++retrievalsOut_;
            } else if (barrier) {
                blockedAt_ = index;
                return true;
            }
            ++nextToSend_;
            if (barrier) {
                blockedAt_ = index;
                return true;
            }
        }
        return true;
    }

    // The reply to the DELE at the head of the queue.
    void TakeDelete() {
        Sent item = sent_.front();
        sent_.pop_front();
        if (Pop3ReceiveDelete(run_->handle, run_->list[item.index].number) == 0)
            run_->list[item.index].flags |= kDeleted;
    }

    // Retrieves and stores message i (its commands go out here unless they
    // went ahead already).  0, or the entry point's result.
    int32_t RetrieveOne(uint32_t i) {
        POP3MessageEntry& entry = run_->list[i];
        if (!SendAhead(i)) return Interruption();
        while (!sent_.empty() && sent_.front().isDelete) TakeDelete();
        if (sent_.empty() || sent_.front().index != i) return Interruption();  // cannot be: out of step
        sent_.pop_front();
        --retrievalsOut_;
        // The next messages' commands go out before this message is read
        // (after a barrier, only once its deletion is done).
        if (!IsBarrier(entry) && !SendAhead(i + 1)) return Interruption();
        return RetrieveAndStore(run_, i, true);
    }

    // Takes every reply still outstanding, in order; a retrieval's message
    // is read and thrown away (its entry stays as it was).  Stops when the
    // connection fails.
    void TakeOutstanding() {
        while (!sent_.empty()) {
            Sent item = sent_.front();
            if (item.isDelete) {
                TakeDelete();
                continue;
            }
            sent_.pop_front();
            --retrievalsOut_;
            if (Pop3ReceiveRetrieve(run_->handle, run_->list[item.index].number, nullptr, false) == kTransferLost)
                break;
        }
        sent_.clear();
        retrievalsOut_ = 0;
    }

    static constexpr uint32_t kNone = UINT32_MAX;
    RetrievalRun* run_;
    std::deque<Sent> sent_;  // commands whose replies are still to come, oldest first
    uint32_t retrievalsOut_ = 0;
    uint32_t nextToSend_ = 0;     // the first entry whose commands have not gone out
    uint32_t blockedAt_ = kNone;  // a barrier that holds later commands back
};

}  // namespace

int32_t RetrieveMarked(ConnHandle handle, POP3MessageEntry* list, uint32_t count, const char* localUser,
                       const char* pop3Server, const char* pop3User, int32_t deleteAfterRetrieval) {
    BoxAppender box(pop3User, pop3Server);
    RetrievalBatch batch(&box, pop3User != nullptr ? pop3User : "", deleteAfterRetrieval != 0);
    RetrievalRun run{handle,
                     list,
                     count,
                     localUser != nullptr ? localUser : "",
                     pop3Server != nullptr ? pop3Server : "",
                     pop3User != nullptr ? pop3User : "",
                     deleteAfterRetrieval != 0,
                     &box,
                     InternetQueueFolder()[0] != 0 ? QueueFolderOnDisk() : std::string(),
                     &batch};
    uint32_t toRetrieve = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (list[i].flags & kRetrieve) ++toRetrieve;
    {
        // Messages an earlier call queued without getting their entries
        // written are recorded now, and not fetched again.  When that
        // cannot be done, nothing is fetched (but marked deletions go on).
        // An entry recorded now is one the list was not matched with: one
        // made delete-at-once (by a call that deleted after retrieval)
        // marks its message for deletion here, as the box matching would
        // have, so that it leaves the server in this call.  Each entry
        // stands for one message.
        std::vector<std::string> recorded;
        if (int32_t r = batch.ResolveJournal(&recorded); r != 0 && toRetrieve > 0) return r;
        for (const std::string& boxEntry : recorded)
            for (uint32_t i = 0; i < count; ++i)
                if ((list[i].flags & kRetrieve) && IsMessageOf(list[i], boxEntry)) {
                    uint16_t flags = static_cast<uint16_t>((list[i].flags & ~kRetrieve) | kRetrieved);
                    if (BoxEntryFlags(boxEntry.c_str()) & box_entry::kDeleteAtOnce) flags |= kDelete;
                    list[i].flags = flags;
                    --toRetrieve;
                    break;
                }
    }
    // Pipelining pays from the second message on; only then is the server
    // asked whether it can (one CAPA), so a session that retrieves one
    // message or none is what it always was.
    bool pipelining = false;
    if (toRetrieve >= 2) Pop3Capabilities(handle, &pipelining);
    if (pipelining) return RetrievalPipeline(&run).Run();
    return RetrieveInStep(&run);
}

int32_t ReceivePop3(const char* systemFolder, const char* queueFolder, const char* localUser,
                    const char* pop3Server, const char* pop3User, const char* pop3Password, int32_t useApop,
                    int32_t deleteAfterRetrieval, uint32_t* remainingCount, uint32_t* remainingSize,
                    RiveZodeHostWindow* hostWindow, void* hostInstance, uint32_t statusMessage,
                    uint32_t* skippedCount) {
    CallFrame frame(hostWindow, statusMessage);
    ReceiveCounts counts{remainingCount, remainingSize, skippedCount, {}};
    BeginReceiveCall(&counts, hostWindow, statusMessage);
    remainingCount = counts.remainingCount;
    remainingSize = counts.remainingSize;
    skippedCount = counts.skippedCount;

    if (int32_t result = OpenPostOffice(systemFolder); result != 0) return result;
    ConfigurationHold hold;
    char queue[kPathSize] = "";
    if (queueFolder != nullptr) std::snprintf(queue, sizeof queue, "%s", queueFolder);
    SetQueueFolder(localUser, queueFolder != nullptr ? queue : nullptr);
    PrepareIncomingQueue();
    StartInternetConfig(InternetQueueFolder());
    if (!SocketsReady()) return kResultNoSockets;
    if (int32_t settings = LoadServerSettingsStep(pop3Server, ServerProtocol::kPop3); settings != 0)
        return settings;

    // One session per account: a second one ends here, nothing fetched.
    AccountLock lock;
    if (!LockAccountForSession(pop3User, pop3Server, &lock)) return kResultAccountBusy;

    ConnHandle handle = 0;
    if (int session = Pop3Open(&handle, pop3Server, pop3User, pop3Password, useApop, hostWindow, hostInstance,
                               statusMessage);
        session != kSessionOk)
        return kResultSessionBase + session;
    ConnectionGuard session(handle, Pop3Quit);

    Pop3EntryList list;
    uint32_t serverSize = 0;
    int32_t result = ReconcileWithBox(handle, pop3Server, pop3User, &list, &serverSize, remainingCount,
                                      remainingSize, DaysToLive);
    if (result != kReconciled) {
        session.End();
        if (result == kReconcileNoMemory) result = kResultNoMemory;
        else if (result == kReconcileListFailed) result = kResultListRefused;
    } else {
        for (POP3MessageEntry& entry : list) {
            if (entry.flags & kRetrieved) continue;
            if (WithinSizeLimit(entry.size, MessageSizeLimit))
                entry.flags |= kRetrieve;
            else
                ++*skippedCount;
        }
        result = RetrieveMarked(handle, list.data(), list.count(), localUser, pop3Server, pop3User,
                                deleteAfterRetrieval);
        session.End();
    }
    if (!list.empty()) CountRemaining(list.data(), list.count(), remainingCount, remainingSize);
    return result;
}

}  // namespace rz
