// receive_driver.h - fetching a POP3 account's new messages into the
// incoming queue.
//
// ReceivePop3 runs the call frame for itself, opens the session, reconciles
// the server's list with the account's box file, applies MessageSizeLimit
// and retrieves every marked message.  RetrieveMarked is the retrieval loop.
// Messages are retrieved in batches of up to 32: per message a D-file (the
// raw message), its box entry written to the account's journal
// (pop3/box_file.h), and its X-file written under a staged name that the
// queue walk passes over ("0012ab3f.xn").  Then, once per batch: the files
// the batch wrote and the folders it made names in are flushed (not the
// whole file system), the journal marked committed (flushed), each
// staged X-file renamed to its own name (the pair is complete for the
// walk), the queue folder flushed, the batch's box entries appended
// in one write (flushed), the journal removed, and only then DELE.  So a
// box entry never reaches the disk before the pair it records, even where
// the file system writes back in any order, and the server never deletes a
// message the post office could still lose.  A process killed at any point
// leaves a journal that the next RetrieveMarked of the account resolves
// before it fetches anything: messages whose pairs were renamed into place
// get their entries (and are not fetched again), the others' files are
// removed (they are still on the server).  A batch that cannot be flushed
// ends the loop with 6 and "Chyba při zápisu do výstupního souboru."; what
// it leaves is resolved the same way.  A box entry that cannot be appended
// to the box file stops neither the loop nor the deletion; it is reported
// (status text and log line) and stays in the journal, to be written by a
// later batch or call.  A message whose entry cannot even be journaled (no
// box file can be found or made, the journal cannot take it) is not queued:
// its D-file is removed, the loop ends with 6 and the same text, and the
// message stays on the server for a later call, which fetches it once.
// Entries that the journal's resolution records are entries the server's
// list was not matched with: one made delete-at-once (its call deleted
// after retrieval) marks its message for deletion, and the message is
// deleted in this call.  The deleted bit (8) is set only when the server
// accepted DELE, and each message gets at most one DELE per call.
//
// With two or more messages to retrieve the server is asked for its
// capabilities (CAPA).  A server that announces PIPELINING gets the LIST and
// RETR of the next messages while one is being read and stored, and each
// DELE as soon as its batch is on stable storage, its reply taken in turn
// (a link with a real round-trip time then costs about one round trip per
// batch instead of two per message).  The files, texts and results stay
// those of one command at a time; a deletion whose failure ends the loop
// waits for every earlier reply and goes out alone.  Without PIPELINING,
// or when CAPA is refused, the commands go out one at a time as before.
//
// An interruption (InterruptionFlag) ends the retrieval at a message
// boundary even where no network wait ever runs idle (a fast server): the
// loops ask for it before each RETR and each DELE and once a batch is
// complete.  The batch in hand is committed (queued, recorded, so nothing
// of it is fetched again), no RETR and no DELE goes out after it (a message
// whose DELE the call still owed has a delete-at-once entry: a later call
// deletes it), and the call ends with 5 ("Příjem přerušen.", not shown
// while the flag is set).  Pipelined retrievals already asked for are not
// read then: the connection is closed without QUIT (the server keeps every
// message, deleting only at QUIT), and the caller's Pop3Quit finds it gone.
//
// Every session that works on an account's box file first takes the
// account's lock (pop3/box_lock.h) and holds it until after QUIT.  When
// another session holds it, the call ends at once with status text
// "Chyba - se schránkou se již pracuje." and result kResultAccountBusy (7,
// RIVEZODE_BUSY: the mailbox is being worked on), with no connection made
// and nothing fetched or written.  Results are the entry points' codes
// (rivezode.h).
#pragma once

#include <cstdint>

#include "net/connection.h"
#include "pop3/box_lock.h"
#include "rivezode.h"

namespace rz {

// The entry points' results of the POP3 work beside the frame's
// (call_frame.h), with their rivezode.h names.
constexpr int32_t kResultListRefused = RIVEZODE_LIST_REFUSED;            // 4: STAT, LIST or UIDL failed
constexpr int32_t kResultInterrupted = RIVEZODE_INTERRUPTED;             // 5: connection lost or interrupted
constexpr int32_t kResultRetrievalRefused = RIVEZODE_RETRIEVAL_REFUSED;  // 8
// Another session works on the same account (its lock is held).
constexpr int32_t kResultAccountBusy = RIVEZODE_BUSY;                    // 7

// Takes the account's lock for a session; false (after the status text)
// when another session holds it.
bool LockAccountForSession(const char* pop3User, const char* pop3Server, AccountLock* lock);

// MessageSizeLimit: -1 no limit; otherwise a message is retrieved
// automatically only when its size is below the limit.  Sizes are unsigned
// (a size the server gave as 4 GiB or more is held at 0xFFFFFFFF).
bool WithinSizeLimit(uint32_t size, int32_t limit);

// The first frame step of the receive calls: the three counts zeroed (a
// null one replaced by its spare), the host window and message stored.
struct ReceiveCounts {
    uint32_t* remainingCount;
    uint32_t* remainingSize;
    uint32_t* skippedCount;
    uint32_t spare[3];
};
void BeginReceiveCall(ReceiveCounts* counts, RiveZodeHostWindow* hostWindow, uint32_t statusMessage);

// Used result codes: those of the frame (call_frame.h), kResultAccountBusy,
// kResultSessionBase + the session code, kResultListRefused, kResultNoMemory
// (the reconciliation's by name) and RetrieveMarked's.
int32_t ReceivePop3(const char* systemFolder, const char* queueFolder, const char* localUser,
                    const char* pop3Server, const char* pop3User, const char* pop3Password, int32_t useApop,
                    int32_t deleteAfterRetrieval, uint32_t* remainingCount, uint32_t* remainingSize,
                    RiveZodeHostWindow* hostWindow, void* hostInstance, uint32_t statusMessage,
                    uint32_t* skippedCount);

// Retrieves the entries with bit 2 and deletes those with bit 1 (and, with
// deleteAfterRetrieval, every retrieved one).  Used result codes: 0,
// kResultInterrupted, kResultWriteFailed, kResultAccountBusy,
// kResultRetrievalRefused (the retrieval's Pop3TransferCode by name), or
// an unmapped retrieval result; a failed deletion ends the loop with the
// result so far.  kResultInterrupted also when the host asked the call to
// stop during the loop (see above); the connection may then be closed
// already.
int32_t RetrieveMarked(ConnHandle handle, POP3MessageEntry* list, uint32_t count, const char* localUser,
                       const char* pop3Server, const char* pop3User, int32_t deleteAfterRetrieval);

}  // namespace rz
