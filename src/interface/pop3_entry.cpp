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
#include "common/text.h"
#include "interface/call_frame.h"
#include "interface/pop3_entry.h"
#include "interface/receive_driver.h"
#include "interface/server_settings_step.h"
#include "net/connection_guard.h"
#include "pop3/pop3_client.h"
#include "pop3/pop3_entry_list.h"
#include "pop3/server_list.h"
#include "rivezode.h"

namespace rz {

namespace {

// The list building's failures as the entry points report them; other
// values leave the list usable (0).
int32_t ListBuildingResult(int result) {
    switch (result) {
    case kListLost: return kResultInterrupted;
    case kListUnusable: return kResultListRefused;
    case kListHeadUnstored: return kResultWriteFailed;
    case kListNoMemory: return kResultNoMemory;
    default: return 0;
    }
}

// Pop3Open with the session held by *session (ended with QUIT on every way
// out).  Used result codes: 0, or kResultSessionBase + the session code.
int32_t OpenPop3Session(ConnectionGuard* session, const char* pop3Server, const char* pop3User,
                        const char* pop3Password, int32_t useApop, RiveZodeHostWindow* hostWindow,
                        void* hostInstance, uint32_t statusMessage) {
    ConnHandle handle = 0;
    int opened = Pop3Open(&handle, pop3Server, pop3User, pop3Password, useApop, hostWindow, hostInstance,
                          statusMessage);
    if (opened != kSessionOk) return kResultSessionBase + opened;
    *session = ConnectionGuard(handle, Pop3Quit);
    return 0;
}

// The start of the two entry points that load no configuration and work on
// the queue folder an earlier call left: diagnostics off, the queue set up,
// the account locked, the session opened.  Used result codes: 0 with
// *session owning the session (ended with QUIT), kResultNoSockets, the
// settings step's, kResultAccountBusy, or kResultSessionBase + the session
// code.
int32_t OpenSessionOnLeftQueue(ConnectionGuard* session, AccountLock* lock, const char* pop3Server,
                               const char* pop3User, const char* pop3Password, int32_t useApop,
                               RiveZodeHostWindow* hostWindow, void* hostInstance, uint32_t statusMessage) {
    SilenceDiagnostics();
    TakeLastCallFolders();
    PrepareIncomingQueue();
    if (!SocketsReady()) return kResultNoSockets;
    if (int32_t settings = LoadServerSettingsStep(pop3Server, ServerProtocol::kPop3); settings != 0)
        return settings;
    if (!LockAccountForSession(pop3User, pop3Server, lock)) return kResultAccountBusy;
    return OpenPop3Session(session, pop3Server, pop3User, pop3Password, useApop, hostWindow, hostInstance,
                           statusMessage);
}

// A copy of the entries still on the server (bit 3 clear), with copies of
// their texts and bits 1 and 2 cleared; empty when memory ran out (or none).
Pop3EntryList StillOnServer(const Pop3EntryList& list) {
    uint32_t kept = 0;
    for (const POP3MessageEntry& entry : list)
        if (!(entry.flags & RIVEZODE_POP3_DELETED)) ++kept;
    Pop3EntryList out;
    if (kept == 0 || !out.Allocate(kept)) return out;
    uint32_t n = 0;
    bool ok = true;
    for (const POP3MessageEntry& entry : list) {
        if (entry.flags & RIVEZODE_POP3_DELETED) continue;
        POP3MessageEntry& e = out[n++];
        e.size = entry.size;
        e.number = entry.number;
        e.flags = static_cast<uint16_t>(entry.flags & ~(RIVEZODE_POP3_DELETE | RIVEZODE_POP3_RETRIEVE));
        e.date = entry.date;
        char* texts[4] = {nullptr, nullptr, nullptr, nullptr};
        const char* source[4] = {entry.uidl, entry.identity, entry.from, entry.subject};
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
    if (!ok) out.Reset();
    return out;
}

// Clears bits 1 and 2 of every entry: the host's marks of an earlier list
// do not carry into a fresh one.
void ClearMarks(Pop3EntryList* list) {
    for (POP3MessageEntry& entry : *list)
        entry.flags = static_cast<uint16_t>(entry.flags & ~(RIVEZODE_POP3_DELETE | RIVEZODE_POP3_RETRIEVE));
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
        CallFrame frame(hostWindow, statusMessage);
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
            ConnectionGuard session;
            if (int32_t opened = OpenPop3Session(&session, pop3Server, pop3User, pop3Password, useApop, hostWindow,
                                                 hostInstance, statusMessage);
                opened != 0)
                return opened;
            ConnHandle handle = session.handle();
            // The list as the listing entry point hands it to a host.
            Pop3EntryList work;
            uint32_t totalSize = 0, newCount = 0, newSize = 0;
            int built = BuildServerList(handle, nullptr, 0, &work, &totalSize, pop3Server, pop3User);
            if (ListBuildingFailed(built)) {
                session.End();
                return ListBuildingResult(built);
            }
            MarkFromBox(handle, pop3Server, pop3User, work.data(), work.count(), &newCount, &newSize, DaysToLive);
            ClearMarks(&work);
            if (!choose(work.data(), work.count())) {
                session.End();
                return kNothingChosen;
            }
            // ... and what the retrieving entry point does with the marked list.
            result = RetrieveMarked(handle, work.data(), work.count(), localUser, pop3Server, pop3User,
                                    deleteAfterRetrieval);
            session.End();
            CountAfterWork(work.data(), work.count(), &counts->serverCount, &counts->serverSize,
                           &counts->notRetrievedCount, &counts->notRetrievedSize);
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
    CallFrame frame(hostWindow, statusMessage);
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
        // The receive driver runs a frame of its own (with this call's
        // InternetQueueFolder as its queue folder), opens the session,
        // retrieves what is new into the queue and sets remainingCount,
        // remainingSize and skippedCount.
        char queue[kPathSize];
        std::memcpy(queue, InternetQueueFolder(), sizeof queue);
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
        rz::CallFrame frame(hostWindow, statusMessage);
        uint32_t spare[2];
        newCount = rz::OutOrSpare(newCount, &spare[0]);
        newSize = rz::OutOrSpare(newSize, &spare[1]);
        // Open the session (10 + the session code on failure),
        // reconcile the server's list with the box file in counting mode
        // (newCount, newSize; a reconciliation result of 5 is returned as 9),
        // discard the list, QUIT.
        rz::AccountLock lock;
        rz::ConnectionGuard session;
        if (int32_t opened = rz::OpenSessionOnLeftQueue(&session, &lock, pop3Server, pop3User, pop3Password,
                                                        useApop, hostWindow, hostInstance, statusMessage);
            opened != 0)
            return opened;
        rz::Pop3EntryList work;
        uint32_t serverSize = 0;
        int result = rz::ReconcileWithBox(session.handle(), pop3Server, pop3User, &work, &serverSize, newCount,
                                          newSize, rz::DaysToLive);
        work.Reset();
        session.End();
        switch (result) {
        case rz::kReconcileNoMemory: return rz::kResultNoMemory;
        case rz::kReconcileListFailed: return rz::kResultListRefused;
        default: return result;
        }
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
        rz::CallFrame frame(hostWindow, statusMessage);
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
        rz::AccountLock lock;
        rz::ConnectionGuard session;
        if (int32_t opened = rz::OpenSessionOnLeftQueue(&session, &lock, pop3Server, pop3User, pop3Password,
                                                        useApop, hostWindow, hostInstance, statusMessage);
            opened != 0)
            return opened;
        rz::ConnHandle handle = session.handle();
        rz::Pop3EntryList built;
        int builtResult = rz::BuildServerList(handle, previousList, previousList ? previousCount : 0, &built,
                                               serverTotalSize, pop3Server, pop3User);
        if (rz::ListBuildingFailed(builtResult)) {
            session.End();
            return rz::ListBuildingResult(builtResult);
        }
        rz::MarkFromBox(handle, pop3Server, pop3User, built.data(), built.count(), newCount, newSize,
                        rz::DaysToLive);
        rz::ClearMarks(&built);
        session.End();
        // A host that gave no place for the list gets none: it goes here.
        if (list != &spareList) *list = built.Release(count);
        else *count = built.count();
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
        rz::CallFrame frame(hostWindow, statusMessage);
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
                rz::ConnectionGuard session;
                if (int32_t opened = rz::OpenPop3Session(&session, pop3Server, pop3User, pop3Password, useApop,
                                                         hostWindow, hostInstance, statusMessage);
                    opened != 0)
                    return opened;
                rz::ConnHandle handle = session.handle();
                rz::Pop3EntryList work;
                uint32_t totalSize = 0;
                int built = rz::BuildServerList(handle, markedList, markedList ? markedCount : 0, &work,
                                                &totalSize, pop3Server, pop3User);
                if (rz::ListBuildingFailed(built)) {
                    result = rz::ListBuildingResult(built);
                } else {
                    result = rz::RetrieveMarked(handle, work.data(), work.count(), localUser, pop3Server, pop3User,
                                                deleteAfterRetrieval);
                }
                session.End();
                rz::CountAfterWork(work.data(), work.count(), serverCount, serverSize, notRetrievedCount,
                                   notRetrievedSize);
                rz::Pop3EntryList remaining = rz::StillOnServer(work);
                if (remaining.count() != *serverCount && result == 0) result = rz::kResultNoMemory;
                work.Reset();
                // A host that gave no place for the list gets none: it goes here.
                uint32_t kept = 0;
                if (list != &spareList) *list = remaining.Release(&kept);
            }
        }
        // The queue's own result does not change this entry point's result.
        rz::ProcessQueueAfterCall(systemFolder);
        return result;
    });
}

}  // extern "C"
