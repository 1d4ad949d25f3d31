// pop3_entry_list.cpp - making and releasing lists of POP3MessageEntry
// (see pop3_entry_list.h).
#include "pop3/pop3_entry_list.h"

#include <cstring>

#include "common/diag.h"

namespace rz {

// Frees a list by walking count entries, so a count too small leaks texts and one too large reads
// past the array; Reset, which Allocate runs first, frees through here.
void FreePop3Entries(POP3MessageEntry* list, uint32_t count) {
    if (list == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        char* texts[4] = {list[i].uidl, list[i].identity, list[i].from, list[i].subject};
        for (char* t : texts)
            if (t != nullptr) TrackedFree(t);
    }
    TrackedFree(list);
}

bool Pop3EntryList::Allocate(uint32_t count) {
    Reset();
    // Dividing the limit instead of multiplying count keeps the check itself from overflowing.
    if (count == 0 || count > 0x7FFFFFFFu / sizeof(POP3MessageEntry)) return false;
    size_t bytes = static_cast<size_t>(count) * sizeof(POP3MessageEntry);
    auto* list = static_cast<POP3MessageEntry*>(TrackedMalloc(bytes));
    if (list == nullptr) return false;
    // Null texts are skipped on release, so a partly filled list can be freed.
    std::memset(list, 0, bytes);
    entries_ = list;
    count_ = count;
    return true;
}

void Pop3EntryList::Reset() {
    FreePop3Entries(entries_, count_);
    entries_ = nullptr;
    count_ = 0;
}

POP3MessageEntry* Pop3EntryList::Release(uint32_t* count) {
    POP3MessageEntry* list = entries_;
    *count = count_;
    // Forgotten without freeing, so the destructor's Reset leaves the caller's array alone.
    entries_ = nullptr;
    count_ = 0;
    return list;
}

}  // namespace rz
