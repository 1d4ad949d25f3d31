// receive_driver.cpp - the POP3 receive flow (see receive_driver.h).
#include "interface/receive_driver.h"

#include <cstdio>
#include <cstring>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "incoming/internet_config_state.h"
#include "incoming/queue_files.h"
#include "interface/call_frame.h"
#include "platform/files.h"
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

// A D-file name in the queue for a fresh identifier.  An identifier whose
// pair already exists (the counter fell back to the clock) is not reused:
// the queued message would be overwritten.
bool NewDataFileName(char* dFile, char* xFile) {
    if (InternetQueueFolder[0] == 0) return false;  // no queue: nothing may be written
    for (int attempt = 0; attempt < 100; ++attempt) {
        int n = std::snprintf(dFile, kPathSize, "%s%8.8x.d", InternetQueueFolder, GetID());
        if (n < 0 || n >= static_cast<int>(kPathSize)) return false;
        XFileNameFor(dFile, xFile, kPathSize);
        if (!FileExists(dFile) && !FileExists(xFile)) return true;
    }
    return false;
}

// Flushes a complete file to stable storage.
bool SyncFile(const char* path) {
    int handle = TrackedOpen(path, plat::kRdOnly | plat::kBinary);
    if (handle < 0) return false;
    bool ok = plat::Sync(handle) == 0;
    TrackedClose(handle);
    return ok;
}

struct BoxName {
    char* path = nullptr;
    ~BoxName() {
        if (path != nullptr) TrackedFree(path);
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

int32_t RetrieveMarked(ConnHandle handle, POP3MessageEntry* list, uint32_t count, const char* localUser,
                       const char* pop3Server, const char* pop3User, int32_t deleteAfterRetrieval) {
    if (localUser == nullptr) localUser = "";
    if (pop3User == nullptr) pop3User = "";
    if (pop3Server == nullptr) pop3Server = "";
    BoxName box;
    for (uint32_t i = 0; i < count; ++i) {
        POP3MessageEntry& entry = list[i];
        uint32_t number = entry.number;
        bool deleteTried = false;
        if (entry.flags & kRetrieve) {
            // The server deletes this message in this session: its files must
            // be on stable storage before DELE is sent.
            bool durable = deleteAfterRetrieval || (entry.flags & kDelete);
            char dFile[kPathSize], xFile[kPathSize];
            if (!NewDataFileName(dFile, xFile)) {
                ReportStatus("%s", CZ("Chyba při zápisu do výstupního souboru."));
                return 6;
            }
            ReportStatus(CZ("Přijímám zásilku č. %u/%u..."), number, count);
            switch (int r = Pop3Retrieve(handle, number, dFile, true)) {
            case 0:
                break;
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
            bool synced = !durable || SyncFile(dFile);
            int xHandle = OpenCommandFile(xFile, localUser, pop3User);
            if (xHandle < 0) {
                plat::Remove(dFile);
                ReportStatus("%s", CZ("Chyba při zápisu do výstupního souboru."));
                return 6;
            }
            // The box entry: this message is not to be fetched again.  Its
            // failure does not stop the loop, nor the deletion: the message
            // itself is safe in the queue, and a message kept on the server
            // without an entry would be fetched again by every later call.
            int recorded = RecordPOP3MessageArrival(&box.path, dFile, pop3User, pop3Server, entry.uidl,
                                                    entry.identity, deleteAfterRetrieval ? 1 : 0, durable);
            if (CloseCommandFile(xHandle, durable) != 0) synced = false;
            if (durable && plat::SyncFolder(InternetQueueFolder) != 0) synced = false;
            ReportStatus("%s", CZ("Zásilka přijata."));
            if (recorded != 0) ReportUnrecorded(recorded, box.path, number, pop3User);
            entry.flags |= kRetrieved;
            if (!synced) {
                // Not safely on disk: the server keeps the message.
                continue;
            }
            if (deleteAfterRetrieval) {
                // Deleted only when the server says so; a refused DELE is
                // not tried a second time below.
                deleteTried = true;
                if (Pop3Delete(handle, number) == 0) entry.flags |= kDeleted;
            }
        }
        if ((entry.flags & kDelete) && !(entry.flags & kDeleted) && !deleteTried) {
            if (Pop3Delete(handle, number) != 0) return 0;
            entry.flags |= kRetrieved | kDeleted;
        }
    }
    return 0;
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
