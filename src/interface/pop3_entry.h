// pop3_entry.h - what the POP3 entry points offer the command line beyond
// the exported functions.
//
// ListAndRetrieve does the work of RiveZodePOP3GetListOfMessages followed by
// RiveZodePOP3GetOrEraseMessages in one POP3 session: the list is built
// fresh from the server (with the heads, as the listing entry point builds
// it) and matched with the account's box file, bits 1 and 2 are cleared,
// and choose then sets the marks on that very list, so the numbers it sees
// are the server's numbers of this session and nothing can change between
// listing and retrieval.  What is marked is retrieved and deleted exactly
// as RiveZodePOP3GetOrEraseMessages does it (RetrieveMarked), then QUIT and
// the queue is processed.  It fails as the two entry points do: 2 to 4
// before the session (post office, sockets), 7 when another session holds
// the account, 10 + the session code, the list-building results mapped
// (5, 4, 6, 9), or the retrieval's result.  When choose returns false
// (the marks name no message of the list), nothing is retrieved or
// deleted, the session ends, the queue is not processed and the result is
// kNothingChosen.  The counts are those of RiveZodePOP3GetOrEraseMessages
// (the messages still on the server and those of them not retrieved).
#pragma once

#include <cstdint>
#include <functional>

#include "rivezode.h"

namespace rz {

constexpr int32_t kNothingChosen = -1;

struct ListAndRetrieveCounts {
    uint32_t notRetrievedCount = 0, notRetrievedSize = 0;
    uint32_t serverCount = 0, serverSize = 0;
};

int32_t ListAndRetrieve(const char* systemFolder, const char* queueFolder, const char* localUser,
                        const char* pop3Server, const char* pop3User, const char* pop3Password, int32_t useApop,
                        int32_t deleteAfterRetrieval, RiveZodeHostWindow* hostWindow, void* hostInstance,
                        uint32_t statusMessage, const std::function<bool(POP3MessageEntry*, uint32_t)>& choose,
                        ListAndRetrieveCounts* counts);

}  // namespace rz
