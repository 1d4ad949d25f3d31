// message_list.cpp - releasing the message lists handed to the host.
//
// See message_list.h.  Releasing cannot fail.
#include "interface/message_list.h"

#include "common/diag.h"
#include "interface/call_frame.h"

namespace rz {

void FreeMessageList(POP3MessageEntry* list, uint32_t count) {
    if (list == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        POP3MessageEntry& entry = list[i];
        char* texts[] = {entry.uidl, entry.identity, entry.from, entry.subject};
        for (char* text : texts)
            if (text != nullptr) TrackedFree(text);
        entry.uidl = entry.identity = entry.from = entry.subject = nullptr;
    }
    TrackedFree(list);
}

}  // namespace rz

extern "C" RIVEZODE_API void RiveZodePOP3FreeListOfMessages(POP3MessageEntry* list, uint32_t count) {
    rz::GuardedVoid([&] { rz::FreeMessageList(list, count); });
}
