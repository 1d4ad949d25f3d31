// pop3_entry.cpp - the POP3 entry points: receive everything new, count what
// is new, list the server's messages, retrieve or delete chosen ones.
//
// Each entry point runs the call frame (call_frame.h) in its own order and
// its POP3 work in between.  Out-parameters are zeroed first; a host that
// passes null for one gets a spare in its place, so the work never tests
// them.  No exception leaves an entry point: memory exhaustion and any other
// failure thrown by the work become result 9.  Every session first takes
// the account's lock (receive_driver.h): a second session of the same
// account ends at once with 7.
#include <cstdint>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "interface/call_frame.h"
#include "interface/message_list.h"
#include "interface/pop3_entry.h"
#include "interface/receive_driver.h"
#include "interface/server_settings_step.h"
#include "pop3/pop3_client.h"
#include "pop3/server_list.h"
#include "rivezode.h"

namespace rz {

namespace {

// Results of the list building as the entry points report them: 1 the
// connection failed (5), 2 the answer was unusable (4), 3 a head could not
// be stored (6), 4 memory (9).  Other values leave the list usable.
bool ListBuildingFailed(int result) { return result >= 1 && result <= 4; }
int32_t ListBuildingResult(int result) {
    static const int32_t kMapped[5] = {0, 5, 4, 6, kResultNoMemory};
    return ListBuildingFailed(result) ? kMapped[result] : 0;
}

// The start of the two entry points that load no configuration and work on
// the queue folder an earlier call left: diagnostics off, the queue set up,
// the account locked, the session opened.  0 with *handle set, 3 without
// sockets, 7 when another session holds the account, or 10 + the session
// code.
int32_t OpenSessionOnLeftQueue(ConnHandle* handle, AccountLock* lock, const char* pop3Server,
                               const char* pop3User, const char* pop3Password, int32_t useApop,
                               RiveZodeHostWindow* hostWindow, void* hostInstance, uint32_t statusMessage) {
    SilenceDiagnostics();
    PrepareIncomingQueue();
    if (!SocketsReady()) return kResultNoSockets;
    if (int32_t settings = LoadServerSettingsStep(pop3Server, ServerProtocol::kPop3); settings != 0)
        return settings;
    if (!LockAccountForSession(pop3User, pop3Server, lock)) return kResultAccountBusy;
    int session = Pop3Open(handle, pop3Server, pop3User, pop3Password, useApop, hostWindow, hostInstance,
                           statusMessage);
    return session != 0 ? kResultSessionBase + session : 0;
}

// A copy of the entries still on the server (bit 3 clear), with copies of
// their texts and bits 1 and 2 cleared; null when memory ran out (or none).
POP3MessageEntry* StillOnServer(const POP3MessageEntry* list, uint32_t count, uint32_t* kept) {
    *kept = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (!(list[i].flags & RIVEZODE_POP3_DELETED)) ++*kept;
    if (*kept == 0) return nullptr;
    auto* out = static_cast<POP3MessageEntry*>(TrackedMalloc(*kept * sizeof(POP3MessageEntry)));
    if (out == nullptr) {
        *kept = 0;
        return nullptr;
    }
    std::memset(out, 0, *kept * sizeof(POP3MessageEntry));
    uint32_t n = 0;
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i) {
        if (list[i].flags & RIVEZODE_POP3_DELETED) continue;
        POP3MessageEntry& e = out[n++];
        e.size = list[i].size;
        e.number = list[i].number;
        e.flags = static_cast<uint16_t>(list[i].flags & ~(RIVEZODE_POP3_DELETE | RIVEZODE_POP3_RETRIEVE));
        e.date = list[i].date;
        char* texts[4] = {nullptr, nullptr, nullptr, nullptr};
        const char* source[4] = {list[i].uidl, list[i].identity, list[i].from, list[i].subject};
        for (int k = 0; k < 4; ++k) {
            if (source[k] == nullptr) continue;
            texts[k] = TrackedStrDup(source[k]);
            if (texts[k] == nullptr) ok = false;
        }
        e.uidl = texts[0];
        e.identity = texts[1];
        e.from = texts[2];
        e.subject = texts[3];
    }
    if (!ok) {
        FreeMessageList(out, *kept);
        *kept = 0;
        return nullptr;
    }
    return out;
}

// The counts of RiveZodePOP3GetOrEraseMessages over a worked list.
void CountAfterWork(const POP3MessageEntry* work, uint32_t workCount, uint32_t* serverCount, uint32_t* serverSize,
                    uint32_t* notRetrievedCount, uint32_t* notRetrievedSize) {
    for (uint32_t i = 0; i < workCount; ++i) {
        if (work[i].flags & RIVEZODE_POP3_DELETED) continue;
        ++*serverCount;
        *serverSize = SaturatingAdd(*serverSize, work[i].size);
        if (work[i].flags & RIVEZODE_POP3_RETRIEVED) continue;
        ++*notRetrievedCount;
        *notRetrievedSize = SaturatingAdd(*notRetrievedSize, work[i].size);
    }
}

}  // namespace

int32_t ListAndRetrieve(const char* systemFolder, const char* queueFolder, const char* localUser,
                        const char* pop3Server, const char* pop3User, const char* pop3Password, int32_t useApop,
                        int32_t deleteAfterRetrieval, RiveZodeHostWindow* hostWindow, void* hostInstance,
                        uint32_t statusMessage, const std::function<bool(POP3MessageEntry*, uint32_t)>& choose,
                        ListAndRetrieveCounts* counts) {
    return GuardedCall(kResultNoMemory, [&]() -> int32_t {
        *counts = ListAndRetrieveCounts{};
        BeginCall(hostWindow, statusMessage);
        if (int32_t result = OpenPostOffice(systemFolder); result != 0) return result;
        int32_t result = 0;
        {
            ConfigurationHold hold;
            SetQueueFolder(localUser, queueFolder);
            PrepareIncomingQueue();
            AccountLock lock;
            if (!SocketsReady()) return kResultNoSockets;
            if (int32_t settings = LoadServerSettingsStep(pop3Server, ServerProtocol::kPop3); settings != 0)
                return settings;
            if (!LockAccountForSession(pop3User, pop3Server, &lock)) return kResultAccountBusy;
            ConnHandle handle = 0;
            if (int session = Pop3Open(&handle, pop3Server, pop3User, pop3Password, useApop, hostWindow,
                                       hostInstance, statusMessage);
                session != 0)
                return kResultSessionBase + session;
            // The list as the listing entry point hands it to a host.
            POP3MessageEntry* work = nullptr;
            uint32_t workCount = 0, totalSize = 0, newCount = 0, newSize = 0;
            int built = BuildServerList(handle, nullptr, 0, &work, &workCount, &totalSize, pop3Server, pop3User);
            if (ListBuildingFailed(built)) {
                Pop3Quit(handle);
                return ListBuildingResult(built);
            }
            MarkFromBox(handle, pop3Server, pop3User, work, workCount, &newCount, &newSize, DaysToLive);
            for (uint32_t i = 0; i < workCount; ++i)
                work[i].flags = static_cast<uint16_t>(work[i].flags & ~(RIVEZODE_POP3_DELETE | RIVEZODE_POP3_RETRIEVE));
            struct Release {
                POP3MessageEntry* list;
                uint32_t count;
                ~Release() { FreePop3Entries(list, count); }
            } release{work, workCount};
            if (!choose(work, workCount)) {
                Pop3Quit(handle);
                return kNothingChosen;
            }
            // ... and what the retrieving entry point does with the marked list.
            result = RetrieveMarked(handle, work, workCount, localUser, pop3Server, pop3User, deleteAfterRetrieval);
            Pop3Quit(handle);
            CountAfterWork(work, workCount, &counts->serverCount, &counts->serverSize, &counts->notRetrievedCount,
                           &counts->notRetrievedSize);
        }
        // The queue's own result does not change the result.
        ProcessQueueAfterCall(systemFolder);
        return result;
    });
}

namespace {

// The two receive entry points; skippedCount is null for the first one.
int32_t ReceiveMessages(const char* systemFolder, const char* localUser, const char* pop3Server,
                        const char* pop3User, const char* pop3Password, int32_t useApop,
                        int32_t deleteAfterRetrieval, uint32_t* remainingCount,
                        uint32_t* remainingSize, RiveZodeHostWindow* hostWindow,
                        void* hostInstance, uint32_t statusMessage, uint32_t* skippedCount) {
    ReceiveCounts counts{remainingCount, remainingSize, skippedCount, {}};
    BeginReceiveCall(&counts, hostWindow, statusMessage);

    if (int32_t result = OpenPostOffice(systemFolder); result != 0) return result;
    {
        ConfigurationHold hold;
        SetQueueFolder(localUser, nullptr);
        PrepareIncomingQueue();
    }
    if (!SocketsReady()) return kResultNoSockets;
    if (pop3Server != nullptr)
        if (int32_t settings = LoadServerSettingsStep(pop3Server, ServerProtocol::kPop3); settings != 0)
            return settings;

    int32_t result = 0;
    if (pop3Server != nullptr) {
        // The receive driver runs the frame again for itself
        // (with InternetQueueFolder as its queue folder), opens the session,
        // retrieves what is new into the queue and sets remainingCount,
        // remainingSize and skippedCount.
        char queue[sizeof InternetQueueFolder];
        std::memcpy(queue, InternetQueueFolder, sizeof queue);
        result = ReceivePop3(systemFolder, queue[0] != 0 ? queue : nullptr, localUser, pop3Server, pop3User,
                             pop3Password, useApop, deleteAfterRetrieval, counts.remainingCount,
                             counts.remainingSize, hostWindow, hostInstance, statusMessage,
                             counts.skippedCount);
    }
    int32_t processed = ProcessQueueAfterCall(systemFolder);
    return result != 0 ? result : processed;
}

}  // namespace

}  // namespace rz

extern "C" {

RIVEZODE_API int32_t RiveZodePOP3ReceiveMessages(
    const char* systemFolder, const char* localUser, const char* pop3Server, const char* pop3User,
    const char* pop3Password, int32_t useApop, int32_t deleteAfterRetrieval,
    uint32_t* remainingCount, uint32_t* remainingSize, RiveZodeHostWindow* hostWindow,
    void* hostInstance, uint32_t statusMessage) {
    return rz::GuardedCall(rz::kResultNoMemory, [&] {
        return rz::ReceiveMessages(systemFolder, localUser, pop3Server, pop3User, pop3Password,
                                   useApop, deleteAfterRetrieval, remainingCount, remainingSize,
                                   hostWindow, hostInstance, statusMessage, nullptr);
    });
}

RIVEZODE_API int32_t RiveZodePOP3ReceiveMessages1(
    const char* systemFolder, const char* localUser, const char* pop3Server, const char* pop3User,
    const char* pop3Password, int32_t useApop, int32_t deleteAfterRetrieval,
    uint32_t* remainingCount, uint32_t* remainingSize, RiveZodeHostWindow* hostWindow,
    void* hostInstance, uint32_t statusMessage, uint32_t* skippedCount) {
    return rz::GuardedCall(rz::kResultNoMemory, [&] {
        return rz::ReceiveMessages(systemFolder, localUser, pop3Server, pop3User, pop3Password,
                                   useApop, deleteAfterRetrieval, remainingCount, remainingSize,
                                   hostWindow, hostInstance, statusMessage, skippedCount);
    });
}

// Counts the new messages on the server.  No configuration is loaded: the
// box files are those of the queue folder that the last receive call left.
RIVEZODE_API int32_t RiveZodePOP3NewMessages(uint32_t* newCount, uint32_t* newSize,
                                             const char* pop3Server, const char* pop3User,
                                             const char* pop3Password, int32_t useApop,
                                             RiveZodeHostWindow* hostWindow, void* hostInstance,
                                             uint32_t statusMessage) {
    return rz::GuardedCall(rz::kResultNoMemory, [&]() -> int32_t {
        rz::ZeroOut(newCount, newSize);
        rz::BeginCall(hostWindow, statusMessage);
        uint32_t spare[2];
        newCount = rz::OutOrSpare(newCount, &spare[0]);
        newSize = rz::OutOrSpare(newSize, &spare[1]);
        // Open the session (10 + the session code on failure),
        // reconcile the server's list with the box file in counting mode
        // (newCount, newSize; a reconciliation result of 5 is returned as 9),
        // discard the list, QUIT.
        rz::ConnHandle handle = 0;
        rz::AccountLock lock;
        if (int32_t opened = rz::OpenSessionOnLeftQueue(&handle, &lock, pop3Server, pop3User, pop3Password,
                                                        useApop, hostWindow, hostInstance, statusMessage);
            opened != 0)
            return opened;
        POP3MessageEntry* work = nullptr;
        uint32_t workCount = 0, serverSize = 0;
        int result = rz::ReconcileWithBox(handle, pop3Server, pop3User, &work, &workCount, &serverSize, newCount,
                                          newSize, rz::DaysToLive);
        rz::FreePop3Entries(work, workCount);
        rz::Pop3Quit(handle);
        return result == 5 ? rz::kResultNoMemory : result;
    });
}

// Lists the server's messages (a fresh array in *list, *count entries) with
// bits 1 and 2 cleared; entries of previousList fill in what is known.
RIVEZODE_API int32_t RiveZodePOP3GetListOfMessages(
    POP3MessageEntry* previousList, uint32_t previousCount, uint32_t* newCount, uint32_t* newSize,
    const char* pop3Server, const char* pop3User, const char* pop3Password, int32_t useApop,
    POP3MessageEntry** list, uint32_t* count, uint32_t* serverTotalSize,
    RiveZodeHostWindow* hostWindow, void* hostInstance, uint32_t statusMessage) {
    return rz::GuardedCall(rz::kResultNoMemory, [&]() -> int32_t {
        rz::ZeroOut(newCount, newSize, list, count, serverTotalSize);
        rz::BeginCall(hostWindow, statusMessage);
        uint32_t spare[4];
        POP3MessageEntry* spareList = nullptr;
        newCount = rz::OutOrSpare(newCount, &spare[0]);
        newSize = rz::OutOrSpare(newSize, &spare[1]);
        count = rz::OutOrSpare(count, &spare[2]);
        serverTotalSize = rz::OutOrSpare(serverTotalSize, &spare[3]);
        if (list == nullptr) list = &spareList;  // (a list built then must be freed here)
        // Open the session (10 + the session code on failure),
        // build the list with previousList/previousCount, reconcile it with
        // the box file (newCount, newSize), clear bits 1 and 2, QUIT.
        // List-building results map 1 -> 5, 2 -> 4, 3 -> 6, 4 -> 9; on such
        // a failure no list is returned.
        rz::ConnHandle handle = 0;
        rz::AccountLock lock;
        if (int32_t opened = rz::OpenSessionOnLeftQueue(&handle, &lock, pop3Server, pop3User, pop3Password,
                                                        useApop, hostWindow, hostInstance, statusMessage);
            opened != 0)
            return opened;
        POP3MessageEntry* built = nullptr;
        uint32_t builtCount = 0;
        int builtResult = rz::BuildServerList(handle, previousList, previousList ? previousCount : 0, &built,
                                               &builtCount, serverTotalSize, pop3Server, pop3User);
        if (rz::ListBuildingFailed(builtResult)) {
            rz::Pop3Quit(handle);
            return rz::ListBuildingResult(builtResult);
        }
        rz::MarkFromBox(handle, pop3Server, pop3User, built, builtCount, newCount, newSize, rz::DaysToLive);
        for (uint32_t i = 0; i < builtCount; ++i)
            built[i].flags = static_cast<uint16_t>(built[i].flags & ~(RIVEZODE_POP3_DELETE | RIVEZODE_POP3_RETRIEVE));
        rz::Pop3Quit(handle);
        *list = built;
        *count = builtCount;
        if (list == &spareList) rz::FreeMessageList(built, builtCount);
        return 0;
    });
}

// Retrieves (bit 2) and deletes (bit 1) the entries the host marked, then
// processes the queue; *list receives the entries still on the server.
RIVEZODE_API int32_t RiveZodePOP3GetOrEraseMessages(
    const char* systemFolder, const char* queueFolder, POP3MessageEntry* markedList,
    uint32_t markedCount, POP3MessageEntry** list, uint32_t* notRetrievedCount,
    uint32_t* notRetrievedSize, uint32_t* serverCount, uint32_t* serverSize, const char* localUser,
    const char* pop3Server, const char* pop3User, const char* pop3Password, int32_t useApop,
    int32_t deleteAfterRetrieval, RiveZodeHostWindow* hostWindow, void* hostInstance,
    uint32_t statusMessage) {
    return rz::GuardedCall(rz::kResultNoMemory, [&]() -> int32_t {
        rz::ZeroOut(list, notRetrievedCount, notRetrievedSize, serverCount, serverSize);
        rz::BeginCall(hostWindow, statusMessage);
        uint32_t spare[4];
        POP3MessageEntry* spareList = nullptr;
        notRetrievedCount = rz::OutOrSpare(notRetrievedCount, &spare[0]);
        notRetrievedSize = rz::OutOrSpare(notRetrievedSize, &spare[1]);
        serverCount = rz::OutOrSpare(serverCount, &spare[2]);
        serverSize = rz::OutOrSpare(serverSize, &spare[3]);
        if (list == nullptr) list = &spareList;  // (a list built then must be freed here)

        if (int32_t result = rz::OpenPostOffice(systemFolder); result != 0) return result;
        int32_t result = 0;
        {
            rz::ConfigurationHold hold;
            rz::SetQueueFolder(localUser, queueFolder);
            rz::PrepareIncomingQueue();
            rz::AccountLock lock;
            if (!rz::SocketsReady()) {
                result = rz::kResultNoSockets;
            } else if (int32_t settings = rz::LoadServerSettingsStep(pop3Server, rz::ServerProtocol::kPop3);
                       settings != 0) {
                result = settings;
            } else if (!rz::LockAccountForSession(pop3User, pop3Server, &lock)) {
                result = rz::kResultAccountBusy;  // another session works on this account
            } else {
                // Open the session; on failure return 10 + the
                // session code here (the configuration is released, the queue
                // is not processed).  Then build the list with markedList/
                // markedCount, retrieve and delete what is marked, QUIT, take
                // the counts and hand the entries still on the server to *list.
                rz::ConnHandle handle = 0;
                if (int session = rz::Pop3Open(&handle, pop3Server, pop3User, pop3Password, useApop,
                                               hostWindow, hostInstance, statusMessage);
                    session != 0)
                    return rz::kResultSessionBase + session;
                POP3MessageEntry* work = nullptr;
                uint32_t workCount = 0, totalSize = 0;
                int built = rz::BuildServerList(handle, markedList, markedList ? markedCount : 0, &work,
                                                &workCount, &totalSize, pop3Server, pop3User);
                if (rz::ListBuildingFailed(built)) {
                    result = rz::ListBuildingResult(built);
                } else {
                    result = rz::RetrieveMarked(handle, work, workCount, localUser, pop3Server, pop3User,
                                                deleteAfterRetrieval);
                }
                rz::Pop3Quit(handle);
                rz::CountAfterWork(work, workCount, serverCount, serverSize, notRetrievedCount, notRetrievedSize);
                uint32_t kept = 0;
                POP3MessageEntry* remaining = rz::StillOnServer(work, workCount, &kept);
                if (kept != *serverCount && result == 0) result = rz::kResultNoMemory;
                rz::FreePop3Entries(work, workCount);
                if (list == &spareList) rz::FreeMessageList(remaining, kept);
                else *list = remaining;
            }
        }
        // The queue's own result does not change this entry point's result.
        rz::ProcessQueueAfterCall(systemFolder);
        return result;
    });
}

}  // extern "C"
