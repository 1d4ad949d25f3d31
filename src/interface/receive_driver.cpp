// receive_driver.cpp - the POP3 receive flow (see receive_driver.h).
#include "interface/receive_driver.h"
#include "interface/server_settings_step.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "incoming/internet_config_state.h"
#include "incoming/queue_files.h"
#include "interface/call_frame.h"
#include "platform/files.h"
#include "platform/name_index.h"
#include "platform/paths.h"
#include "pop3/box_file.h"
#include "pop3/pop3_client.h"
#include "pop3/server_list.h"
#include "store/ids.h"

namespace rz {

namespace {

constexpr uint16_t kRetrieved = RIVEZODE_POP3_RETRIEVED;
constexpr uint16_t kDelete = RIVEZODE_POP3_DELETE;
constexpr uint16_t kRetrieve = RIVEZODE_POP3_RETRIEVE;
constexpr uint16_t kDeleted = RIVEZODE_POP3_DELETED;

// The queue folder as it is spelled on disk, for looking names up in it.
std::string QueueFolderOnDisk() { return plat::ResolvePath(InternetQueueFolder); }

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
    if (InternetQueueFolder[0] == 0) return false;  // no queue: nothing may be written
    for (int attempt = 0; attempt < 100; ++attempt) {
        int n = std::snprintf(dFile, kPathSize, "%s%8.8x.d", InternetQueueFolder, GetID());
        if (n < 0 || n >= static_cast<int>(kPathSize)) return false;
        XFileNameFor(dFile, xFile, kPathSize);
        int handle = TrackedOpen(dFile, plat::kWrOnly | plat::kCreat | plat::kExcl | plat::kBinary);
        if (handle < 0 && errno == EEXIST) continue;
        if (QueueHasName(queue, xFile)) {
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
struct HeadIdentity {
    char* text = nullptr;
    ~HeadIdentity() {
        if (text != nullptr) TrackedFree(text);
    }
};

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

// A message whose box entry could not be written is safe in the queue, but
// a later call will fetch it again: the user and the log are told.
void ReportUnrecorded(int result, const char* boxPath, uint32_t number, const char* pop3User) {
    ReportStatus(CZ("Chyba při zápisu záznamu o přijetí zásilky č. %u."), number);
    LogText(CZ("Chyba %d při zápisu záznamu o přijetí zásilky č. %u účtu '%s' do souboru '%s'.\n"), result,
            number, pop3User, boxPath != nullptr ? boxPath : InternetQueueFolder);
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
};

// The entry point's result and status text for a failed retrieval.
int32_t RetrievalFailure(int r) {
    switch (r) {
    case 1:
        ReportStatus("%s", CZ("Příjem přerušen."));
        return 5;
    case 2:
        ReportStatus("%s", CZ("Požadavek na příjem souboru odmítnut."));
        return 8;
    case 3:
        ReportStatus("%s", CZ("Chyba při zápisu do výstupního souboru."));
        return 6;
    case kPop3Busy:
        ReportStatus("%s", CZ("Chyba - se schránkou se již pracuje."));
        return 7;
    default:
        return r;
    }
}

// The server deletes this message in this session: its files must be on
// stable storage before DELE is sent.
bool MustBeDurable(const RetrievalRun& run, const POP3MessageEntry& entry) {
    return run.deleteAfter || (entry.flags & kDelete);
}

// What follows a complete D-file: the X-file and the box entry, flushed to
// stable storage when the message is to be deleted.  0 with *synced telling
// whether the message may be deleted from the server now; 6 when the X-file
// could not be made (the D-file is removed).
// file: the D-file's retrieval (its identity taken from the message's head
// while it was written, null: read from the D-file; whether it was flushed
// to stable storage before it was closed, as asked when durable).
int32_t StoreRetrieved(RetrievalRun* run, POP3MessageEntry* entry, const char* dFile, const char* xFile,
                       const ReservedMessageFile& file, bool* synced) {
    bool durable = MustBeDurable(*run, *entry);
    *synced = !durable || file.synced;
    const char* headIdentity = file.identity;
    int xHandle = OpenCommandFile(xFile, run->localUser, run->pop3User);
    if (xHandle < 0) {
        plat::Remove(dFile);
        ReportStatus("%s", CZ("Chyba při zápisu do výstupního souboru."));
        return 6;
    }
    // The box entry: this message is not to be fetched again.  Its failure
    // does not stop the loop, nor the deletion: the message itself is safe
    // in the queue, and a message kept on the server without an entry would
    // be fetched again by every later call.
    const char* identity = entry->identity != nullptr ? entry->identity : headIdentity;
    int recorded = run->box->Record(dFile, entry->uidl, identity, run->deleteAfter ? 1 : 0, durable);
    if (CloseCommandFile(xHandle, durable) != 0) *synced = false;
    if (durable && plat::SyncFolder(InternetQueueFolder) != 0) *synced = false;
    ReportStatus("%s", CZ("Zásilka přijata."));
    if (recorded != 0) ReportUnrecorded(recorded, run->box->path(), entry->number, run->pop3User);
    entry->flags |= kRetrieved;
    return 0;
}

// Retrieves message entry into a fresh D-file and stores it (X-file, box
// line).  Its RETR goes out here, or went out ahead (sentAhead: only the
// reply is taken, and thrown away when no D-file can be made).  0 with
// *synced telling whether the message may be deleted now, or the entry
// point's result.
int32_t RetrieveAndStore(RetrievalRun* run, POP3MessageEntry* entry, bool sentAhead, bool* synced) {
    char dFile[kPathSize], xFile[kPathSize];
    ReservedMessageFile file;
    if (!NewDataFile(run->queue, dFile, xFile, &file)) {
        if (sentAhead) Pop3ReceiveRetrieve(run->handle, entry->number, nullptr, false);
        ReportStatus("%s", CZ("Chyba při zápisu do výstupního souboru."));
        return 6;
    }
    ReportStatus(CZ("Přijímám zásilku č. %u/%u..."), entry->number, run->count);
    // The reserved D-file is the retrieval's from here: removed by it on
    // every failure.
    file.sync = MustBeDurable(*run, *entry);
    int r = sentAhead ? Pop3ReceiveRetrieveReserved(run->handle, entry->number, &file, true)
                      : Pop3RetrieveReserved(run->handle, entry->number, &file, true);
    HeadIdentity head{file.identity};
    if (r != 0) return RetrievalFailure(r);
    return StoreRetrieved(run, entry, dFile, xFile, file, synced);
}

// One command at a time: each reply is read before the next command goes out.
int32_t RetrieveInStep(RetrievalRun* run) {
    for (uint32_t i = 0; i < run->count; ++i) {
        POP3MessageEntry& entry = run->list[i];
        uint32_t number = entry.number;
        bool deleteTried = false;
        if (entry.flags & kRetrieve) {
            bool synced = false;
            if (int32_t r = RetrieveAndStore(run, &entry, false, &synced); r != 0) return r;
            if (!synced) continue;  // not safely on disk: the server keeps the message
            if (run->deleteAfter) {
                // Deleted only when the server says so; a refused DELE is
                // not tried a second time below.
                deleteTried = true;
                if (Pop3Delete(run->handle, number) == 0) entry.flags |= kDeleted;
            }
        }
        if ((entry.flags & kDelete) && !(entry.flags & kDeleted) && !deleteTried) {
            if (Pop3Delete(run->handle, number) != 0) return 0;
            entry.flags |= kRetrieved | kDeleted;
        }
    }
    return 0;
}

// Messages whose commands are out at once on a server that pipelines: enough
// to keep a link with a real round-trip time busy, few enough that the
// commands (about 25 bytes a message) always fit the socket buffers, so that
// sending never waits for a server that is itself waiting for us to read.
constexpr uint32_t kPipelineDepth = 32;

// The pipelined retrieval loop.  While one message is read and stored, the
// LIST and RETR of the next ones are already on their way, and a message's
// DELE goes out once its files are on stable storage, its reply taken
// later in turn.  The replies come in the order of the commands; the queue
// of commands sent says whose reply is next.  Everything else is as in
// RetrieveInStep: the same files in the same order, the same texts and
// results.  A deletion whose failure ends the loop (a message marked for
// deletion, unless it goes with deleteAfterRetrieval) is a barrier: no
// command of a later message goes out before it, the replies still
// outstanding are taken, and its DELE is sent and answered on its own, so
// the loop ends exactly where it ends in step.  Before any return, every
// reply still outstanding is taken (a message is then read and thrown
// away), so that QUIT gets its own reply.
class RetrievalPipeline {
public:
    explicit RetrievalPipeline(RetrievalRun* run) : run_(run) {}

    int32_t Run() {
        for (uint32_t i = 0; i < run_->count; ++i) {
            POP3MessageEntry& entry = run_->list[i];
            bool deleteTried = false;
            if (entry.flags & kRetrieve) {
                bool synced = false;
                if (int32_t r = RetrieveOne(i, &synced); r != 0) {
                    TakeOutstanding();
                    return r;
                }
                if (!synced) continue;  // not safely on disk: the server keeps the message
                if (run_->deleteAfter) {
                    deleteTried = true;
                    if (Pop3SendDelete(run_->handle, entry.number) == 0) sent_.push_back({true, i});
                }
            }
            if ((entry.flags & kDelete) && !(entry.flags & kDeleted) && !deleteTried) {
                TakeOutstanding();  // only DELE replies: nothing passes a barrier
                if (Pop3Delete(run_->handle, entry.number) != 0) return 0;
                entry.flags |= kRetrieved | kDeleted;
            }
        }
        TakeOutstanding();
        return 0;
    }

private:
    struct Sent {
        bool isDelete;
        uint32_t index;  // into the list
    };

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
    int32_t RetrieveOne(uint32_t i, bool* synced) {
        POP3MessageEntry& entry = run_->list[i];
        if (!SendAhead(i)) return RetrievalFailure(1);
        while (!sent_.empty() && sent_.front().isDelete) TakeDelete();
        if (sent_.empty() || sent_.front().index != i) return RetrievalFailure(1);  // cannot be: out of step
        sent_.pop_front();
        --retrievalsOut_;
        // The next messages' commands go out before this message is read
        // (after a barrier, only once its deletion is done).
        if (!IsBarrier(entry) && !SendAhead(i + 1)) return RetrievalFailure(1);
        return RetrieveAndStore(run_, &entry, true, synced);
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
            if (Pop3ReceiveRetrieve(run_->handle, run_->list[item.index].number, nullptr, false) == 1) break;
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
    RetrievalRun run{handle,
                     list,
                     count,
                     localUser != nullptr ? localUser : "",
                     pop3Server != nullptr ? pop3Server : "",
                     pop3User != nullptr ? pop3User : "",
                     deleteAfterRetrieval != 0,
                     &box,
                     InternetQueueFolder[0] != 0 ? QueueFolderOnDisk() : std::string()};
    // Pipelining pays from the second message on; only then is the server
    // asked whether it can (one CAPA), so a session that retrieves one
    // message or none is what it always was.
    uint32_t toRetrieve = 0;
    for (uint32_t i = 0; i < count && toRetrieve < 2; ++i)
        if (list[i].flags & kRetrieve) ++toRetrieve;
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
    StartInternetConfig(InternetQueueFolder);
    if (!SocketsReady()) return kResultNoSockets;
    if (int32_t settings = LoadServerSettingsStep(pop3Server, ServerProtocol::kPop3); settings != 0)
        return settings;

    // One session per account: a second one ends here, nothing fetched.
    AccountLock lock;
    if (!LockAccountForSession(pop3User, pop3Server, &lock)) return kResultAccountBusy;

    ConnHandle handle = 0;
    if (int session = Pop3Open(&handle, pop3Server, pop3User, pop3Password, useApop, hostWindow, hostInstance,
                               statusMessage);
        session != 0)
        return kResultSessionBase + session;

    POP3MessageEntry* list = nullptr;
    uint32_t count = 0, serverSize = 0;
    int32_t result = ReconcileWithBox(handle, pop3Server, pop3User, &list, &count, &serverSize, remainingCount,
                                      remainingSize, DaysToLive);
    if (result != 0) {
        Pop3Quit(handle);
        if (result == 5) result = kResultNoMemory;
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            if (list[i].flags & kRetrieved) continue;
            if (WithinSizeLimit(list[i].size, MessageSizeLimit))
                list[i].flags |= kRetrieve;
            else
                ++*skippedCount;
        }
        result = RetrieveMarked(handle, list, count, localUser, pop3Server, pop3User, deleteAfterRetrieval);
        Pop3Quit(handle);
    }
    if (list != nullptr) {
        CountRemaining(list, count, remainingCount, remainingSize);
        FreePop3Entries(list, count);
    }
    return result;
}

}  // namespace rz
