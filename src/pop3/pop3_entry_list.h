// pop3_entry_list.h - the owner of a list of POP3MessageEntry records.
//
// A list is one TrackedMalloc'd array of zeroed entries whose four texts
// (uidl, identity, from, subject) are TrackedMalloc'd too and belong to
// their entry; it is released as a whole, each entry's texts first (uidl,
// identity, from, subject), then the array.  Pop3EntryList holds such a
// list with its count from the moment it is made to the moment it is
// handed on (Release, e.g. to the host, which gives it back through
// RiveZodePOP3FreeListOfMessages), so a list that a function leaves on any
// of its ways out is released exactly once.  Memory for the array is
// asked for once (Allocate); a count of 0 makes no array, and a count
// whose array would exceed 2 GiB is refused.
#pragma once

#include <cstdint>

#include "rivezode.h"

namespace rz {

// Releases the texts of the count entries, then the array; nothing for null.
void FreePop3Entries(POP3MessageEntry* list, uint32_t count);

class Pop3EntryList {
public:
    Pop3EntryList() = default;
    // Adopts list (count entries, as FreePop3Entries releases them).
    Pop3EntryList(POP3MessageEntry* list, uint32_t count) : entries_(list), count_(list ? count : 0) {}
    ~Pop3EntryList() { Reset(); }
    Pop3EntryList(Pop3EntryList&& other) noexcept : entries_(other.entries_), count_(other.count_) {
        other.entries_ = nullptr;
        other.count_ = 0;
    }
    Pop3EntryList& operator=(Pop3EntryList&& other) noexcept {
        if (this != &other) {
            Reset();
            entries_ = other.entries_;
            count_ = other.count_;
            other.entries_ = nullptr;
            other.count_ = 0;
        }
        return *this;
    }
    Pop3EntryList(const Pop3EntryList&) = delete;
    Pop3EntryList& operator=(const Pop3EntryList&) = delete;

    // A fresh list of count zeroed entries in place of the one held; false
    // (and an empty list) when count is 0 or too large, or memory ran out.
    bool Allocate(uint32_t count);
    // Releases the list held (texts, then array) and holds none.
    void Reset();
    // The array (null when none) for the caller to own, with its count.
    POP3MessageEntry* Release(uint32_t* count);

    POP3MessageEntry* data() const { return entries_; }
    uint32_t count() const { return count_; }
    bool empty() const { return entries_ == nullptr; }
    POP3MessageEntry& operator[](uint32_t i) const { return entries_[i]; }
    POP3MessageEntry* begin() const { return entries_; }
    POP3MessageEntry* end() const { return entries_ + count_; }

private:
    POP3MessageEntry* entries_ = nullptr;
    uint32_t count_ = 0;
};

}  // namespace rz
