// message_list.cpp - releasing the message lists handed to the host.
//
// See message_list.h.  Releasing cannot fail.
#include "interface/message_list.h"

#include "interface/call_frame.h"
#include "pop3/pop3_entry_list.h"

namespace rz {

void FreeMessageList(POP3MessageEntry* list, uint32_t count) { FreePop3Entries(list, count); }

}  // namespace rz

extern "C" RIVEZODE_API void RiveZodePOP3FreeListOfMessages(POP3MessageEntry* list, uint32_t count) {
    rz::GuardedVoid([&] { rz::FreeMessageList(list, count); });
}
