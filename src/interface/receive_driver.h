// receive_driver.h - fetching a POP3 account's new messages into the
// incoming queue.
//
// ReceivePop3 runs the call frame for itself, opens the session, reconciles
// the server's list with the account's box file, applies MessageSizeLimit
// and retrieves every marked message.  RetrieveMarked is the retrieval loop:
// per message a D-file (the raw message), the box-file entry, then the
// X-file that marks the pair complete, and only then DELE; before any DELE
// of a message retrieved here the three files are flushed to stable storage,
// and when the D-file or the X-file cannot be flushed the message stays on
// the server, so that the server never deletes a message the post office
// could still lose.  A box entry that cannot be written stops neither the
// loop nor the deletion.  Results are the entry points' codes (rivezode.h).
#pragma once

#include <cstdint>

#include "net/connection.h"
#include "rivezode.h"

namespace rz {

// The first frame step of the receive calls: the three counts zeroed (a
// null one replaced by its spare), the host window and message stored.
struct ReceiveCounts {
    uint32_t* remainingCount;
    uint32_t* remainingSize;
    uint32_t* skippedCount;
    uint32_t spare[3];
};
void BeginReceiveCall(ReceiveCounts* counts, RiveZodeHostWindow* hostWindow, uint32_t statusMessage);

int32_t ReceivePop3(const char* systemFolder, const char* queueFolder, const char* localUser,
                    const char* pop3Server, const char* pop3User, const char* pop3Password, int32_t useApop,
                    int32_t deleteAfterRetrieval, uint32_t* remainingCount, uint32_t* remainingSize,
                    RiveZodeHostWindow* hostWindow, void* hostInstance, uint32_t statusMessage,
                    uint32_t* skippedCount);

// Retrieves the entries with bit 2 and deletes those with bit 1 (and, with
// deleteAfterRetrieval, every retrieved one).  0, 5, 6, 7, 8 or an unmapped
// retrieval result; a failed deletion ends the loop with the result so far.
int32_t RetrieveMarked(ConnHandle handle, POP3MessageEntry* list, uint32_t count, const char* localUser,
                       const char* pop3Server, const char* pop3User, int32_t deleteAfterRetrieval);

}  // namespace rz
