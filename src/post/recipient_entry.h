// recipient_entry.h - one address of an incoming message as the recipient
// resolution produces it (a recipient, or the sender), and the list that
// owns such entries.
//
// A recipient list is a PtrList whose element destructor deletes the
// entries (RecipientListCreate); an entry belongs to the list once added.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/ptr_list.h"

namespace rz {

// Status of an entry.
constexpr int16_t kRecipientDeliver = 0;
constexpr int16_t kRecipientSkipped = -1;
constexpr int16_t kRecipientNotLocal = 100;      // no remote office for the domain
constexpr int16_t kRecipientUnknownUser = 101;
constexpr int16_t kRecipientDirectoryError = 102;

// Kind of an entry.
constexpr uint16_t kRecipientTo = 0;   // also Apparently-To, X-Envelope-To, the envelope
constexpr uint16_t kRecipientCc = 1;   // also the sender entry (with Index 0)
constexpr uint16_t kRecipientBcc = 2;
constexpr uint16_t kRecipientReplyTo = 3;
constexpr uint16_t kRecipientReturnReceipt = 11;

// UserId of the unsorted box.
inline constexpr const char kUnsortedUserId[] = "NEZARAZE";

struct RecipientEntry {
    std::string LocalPart;   // after mapping
    std::string Domain;      // after mapping
    std::string FullText;    // as written, display name included, trailing "," or ";" removed
    int16_t Status = kRecipientDeliver;
    uint16_t Kind = kRecipientTo;
    std::string UserId;      // up to 8 characters, or kUnsortedUserId
    std::string OfficeName;  // up to 9 characters; empty for local mailboxes
    int32_t Index = 0;       // position in the list when read from a header
    std::string UnmappedLocal;
    std::string UnmappedDomain;
};

// Owner of one entry outside a list (the sender).
using RecipientEntryPtr = std::unique_ptr<RecipientEntry>;

// A list owning RecipientEntry items (capacity 16, growth 16); null when
// memory is exhausted.  Destroy with PtrListDestroy (or hold in PtrListPtr).
PtrList* RecipientListCreate();
inline RecipientEntry* RecipientAt(const PtrList* list, int index) {
    return static_cast<RecipientEntry*>(PtrListAt(list, index));
}

}  // namespace rz
