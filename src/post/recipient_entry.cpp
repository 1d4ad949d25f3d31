// recipient_entry.cpp - see recipient_entry.h.
#include "post/recipient_entry.h"

namespace rz {

namespace {

// Installs the element destructor that lets a recipient list own its entries, provided the list
// could be created.
void DeleteRecipient(void* item) { delete static_cast<RecipientEntry*>(item); }

}  // namespace

PtrList* RecipientListCreate() {
    PtrList* list = PtrListCreate(16, 16);
    if (list) list->freeItem = DeleteRecipient;
    return list;
}

}  // namespace rz
