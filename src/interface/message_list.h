// message_list.h - the arrays of POP3MessageEntry handed to the host.
//
// An array and each of its four texts are separate TrackedMalloc'd blocks
// (texts made with TrackedStrDup); the array is released only as a whole,
// with every text it owns, by the release of pop3/pop3_entry_list.h.  Null
// texts and a null array are allowed.
#pragma once

#include <cstdint>

#include "rivezode.h"

namespace rz {

// Releases the four texts of each of the count entries, then the array;
// nothing when list is null.
void FreeMessageList(POP3MessageEntry* list, uint32_t count);

}  // namespace rz
