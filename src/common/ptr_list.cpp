// ptr_list.cpp - growable pointer arrays (plain and sorted).
//
// Memory comes from TrackedMalloc; growth copies into a fresh array so that
// a failure leaves the list as it was.  Sorted insertion keeps the order by
// a binary search over key(item).
#include "common/ptr_list.h"

#include <cstring>
#include <new>

#include "common/diag.h"

namespace rz {

namespace {

// Accepts a null list, because the public calls report a bad argument through here before they
// know that a list exists. Null, like a list without onError, goes to PtrListDefaultError.
void ReportError(const PtrList* list, int code, int index) {
    if (list && list->onError)
        list->onError(code, index);
    else
        PtrListDefaultError(code, index);
}

// Requires a non-null list. A null freeItem means TrackedFree, so a list that only borrows its
// items has to carry PtrListNoFree rather than null.
void FreeOne(const PtrList* list, void* item) {
    if (list->freeItem)
        list->freeItem(item);
    else
        PtrListDefaultFreeItem(item);
}

// The order matters: PtrListClear still reads the items array and the freeItem callback, so the
// array and the record are released after it. The list pointer is dead on return.
void DestroyPlain(PtrList* list) {
    if (!list) return;
    PtrListClear(list);
    TrackedFree(list->items);
    list->items = nullptr;
    TrackedFree(list);
}

// Compares pointer values from the front, so a pointer stored twice yields its lowest position;
// what the pointers refer to plays no part.
int IndexOfPlain(PtrList* list, const void* item) {
    if (!list) return -1;
    for (int i = 0; i < list->count; ++i)
        if (list->items[i] == item) return i;
    return -1;
}

int AddPlain(PtrList* list, void* item) {
    if (!list) return 0;
    return PtrListInsert(list, list->count, item) == kPtrListOk ? 1 : 0;
}

// Compares instead of subtracting, since the difference of two uintptr_t values wraps below zero
// and need not fit an int.
int CompareUnsigned(const void* itemKey, const void* searchKey) {
    uintptr_t a = reinterpret_cast<uintptr_t>(itemKey);
    uintptr_t b = reinterpret_cast<uintptr_t>(searchKey);
    return a < b ? -1 : a > b ? 1 : 0;
}

const void* KeyIsItem(const void* item) { return item; }

SortedCompareFn CompareOf(const SortedPtrList* list) {
    return list->compare ? list->compare : CompareUnsigned;
}

SortedKeyFn KeyOf(const SortedPtrList* list) { return list->key ? list->key : KeyIsItem; }

// Loop invariant: keys left of low are smaller than searchKey, keys right of high are not. Once
// low passes high, low is both the first equal element and the insertion point. With duplicates
// allowed and keys 10, 20, 20, 30, a search for 20 hits index 1, sets high to 0, finds 10 smaller
// and ends with position 1, found. A search for 25 moves low to 2, then 3, and ends with position
// 3, not found.
int SearchSorted(SortedPtrList* list, const void* searchKey, int* position) {
    SortedCompareFn compare = CompareOf(list);
    SortedKeyFn key = KeyOf(list);
    int low = 0;
    int high = list->count - 1;
    int found = 0;
    while (low <= high) {
        int middle = low + (high - low) / 2;
        int c = compare(key(list->items[middle]), searchKey);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) {
                found = 1;
                // Without duplicates any equal element is the one; with them
                // the search goes on to the left for the first equal one.
                if (!list->allowDuplicates) {
                    // The position is reported from low, and high has already moved below middle,
                    // so low must be set to the match before leaving the loop.
                    low = middle;
                    break;
                }
            }
        }
    }
    if (position) *position = low;
    return found;
}

int AddSorted(PtrList* plain, void* item) {
    auto* list = static_cast<SortedPtrList*>(plain);
    if (!list) return 0;
    int position = 0;
    SortedSearchFn search = list->search ? list->search : SearchSorted;
    int found = search(list, KeyOf(list)(item), &position);
    if (found && !list->allowDuplicates) return 0;
    return PtrListInsert(list, position, item) == kPtrListOk ? 1 : 0;
}

// Without duplicates an equal key settles the answer, even if the stored pointer differs from
// item. With duplicates the run of equal keys is scanned for the pointer itself, so an equal key
// alone still gives -1.
int IndexOfSorted(PtrList* plain, const void* item) {
    auto* list = static_cast<SortedPtrList*>(plain);
    if (!list) return -1;
    int position = 0;
    SortedSearchFn search = list->search ? list->search : SearchSorted;
    const void* searchKey = KeyOf(list)(item);
    if (!search(list, searchKey, &position)) return -1;
    if (!list->allowDuplicates) return position;
    SortedCompareFn compare = CompareOf(list);
    SortedKeyFn key = KeyOf(list);
    for (int i = position; i < list->count; ++i) {
        // Equal keys stand side by side in a sorted list, so the first different key ends the run.
        if (compare(key(list->items[i]), searchKey) != 0) break;
        if (list->items[i] == item) return i;
    }
    return -1;
}

void DestroySorted(PtrList* list) { DestroyPlain(list); }

// Needs a fresh record whose items is null. On false no array exists, so the create functions have
// only the record to free. Capacity 0 succeeds without an array; the first insertion then
// allocates it.
bool InitArray(PtrList* list, int initialCapacity, int growStep) {
    list->growStep = growStep > 0 ? growStep : 16;
    if (initialCapacity < 0) initialCapacity = 0;
    if (initialCapacity > kPtrListMaxCapacity) initialCapacity = kPtrListMaxCapacity;
    if (initialCapacity > 0) {
        list->items = static_cast<void**>(TrackedMalloc(sizeof(void*) * static_cast<size_t>(initialCapacity)));
        if (!list->items) return false;
    }
    list->capacity = initialCapacity;
    return true;
}

}  // namespace

void PtrListDefaultError(int code, int index) { LogText("Co Error: %5d %5d\n", code, index); }

void PtrListDefaultFreeItem(void* item) { TrackedFree(item); }

void PtrListNoFree(void*) {}

PtrList* PtrListCreate(int initialCapacity, int growStep) {
    void* memory = TrackedMalloc(sizeof(PtrList));
    if (!memory) return nullptr;
    // Placement new runs the member initialisers on the raw block. The record has no destructor
    // work, so freeing the block is enough to end it.
    auto* list = new (memory) PtrList();
    list->onError = PtrListDefaultError;
    list->freeItem = PtrListDefaultFreeItem;
    list->destroy = DestroyPlain;
    list->indexOf = IndexOfPlain;
    list->add = AddPlain;
    if (!InitArray(list, initialCapacity, growStep)) {
        TrackedFree(list);
        return nullptr;
    }
    return list;
}

// The callbacks installed here make PtrListAdd and PtrListIndexOf work by key. PtrListInsert and
// PtrListReplaceAt do not consult them, so a caller using those on a sorted list has to keep the
// order itself, or the binary search fails.
SortedPtrList* SortedPtrListCreate(int initialCapacity, int growStep, bool allowDuplicates) {
    void* memory = TrackedMalloc(sizeof(SortedPtrList));
    if (!memory) return nullptr;
    auto* list = new (memory) SortedPtrList();
    list->onError = PtrListDefaultError;
    list->freeItem = PtrListDefaultFreeItem;
    list->destroy = DestroySorted;
    list->indexOf = IndexOfSorted;
    list->add = AddSorted;
    list->allowDuplicates = allowDuplicates ? 1 : 0;
    list->compare = CompareUnsigned;
    list->key = KeyIsItem;
    list->search = SearchSorted;
    if (!InitArray(list, initialCapacity, growStep)) {
        TrackedFree(list);
        return nullptr;
    }
    return list;
}

void PtrListDestroy(PtrList* list) {
    if (!list) return;
    if (list->destroy)
        list->destroy(list);
    else
        DestroyPlain(list);
}

void* PtrListAt(const PtrList* list, int index) {
    if (!list || index < 0 || index >= list->count) {
        ReportError(list, kPtrListBadIndex, index);
        return nullptr;
    }
    return list->items[index];
}

PtrListResult PtrListSetCapacity(PtrList* list, int capacity) {
    if (!list) return kPtrListNoMemory;
    if (capacity < list->count) capacity = list->count;
    if (capacity > kPtrListMaxCapacity) capacity = kPtrListMaxCapacity;
    if (capacity == list->capacity) return kPtrListOk;
    void** fresh = nullptr;
    if (capacity > 0) {
        fresh = static_cast<void**>(TrackedMalloc(sizeof(void*) * static_cast<size_t>(capacity)));
        if (!fresh) {
            ReportError(list, kPtrListNoMemory, capacity);
            return kPtrListNoMemory;
        }
        if (list->count > 0) std::memcpy(fresh, list->items, sizeof(void*) * static_cast<size_t>(list->count));
    }
    TrackedFree(list->items);
    list->items = fresh;
    list->capacity = capacity;
    return kPtrListOk;
}

PtrListResult PtrListInsert(PtrList* list, int index, void* item) {
    if (!list || index < 0 || index > list->count) {
        ReportError(list, kPtrListBadIndex, index);
        return kPtrListBadIndex;
    }
    if (list->count == list->capacity) {
        // The step is the least a full list grows by; a long list grows by
        // half its size, so that filling it costs linear time (by the step
        // alone, the 20 000 entries of a box file meant 2 000 copies of an
        // ever longer array).
        long step = list->growStep > 0 ? list->growStep : 16;
        if (list->capacity / 2 > step) step = list->capacity / 2;
        long wanted = static_cast<long>(list->capacity) + step;
        if (list->capacity >= kPtrListMaxCapacity) {
            ReportError(list, kPtrListNoMemory, index);
            return kPtrListNoMemory;
        }
        if (wanted > kPtrListMaxCapacity) wanted = kPtrListMaxCapacity;
        if (PtrListSetCapacity(list, static_cast<int>(wanted)) != kPtrListOk) return kPtrListNoMemory;
    }
    if (index < list->count)
        std::memmove(list->items + index + 1, list->items + index,
                     sizeof(void*) * static_cast<size_t>(list->count - index));
    list->items[index] = item;
    ++list->count;
    return kPtrListOk;
}

int PtrListAdd(PtrList* list, void* item) {
    if (!list) return 0;
    return list->add ? list->add(list, item) : AddPlain(list, item);
}

int PtrListIndexOf(PtrList* list, const void* item) {
    if (!list) return -1;
    return list->indexOf ? list->indexOf(list, item) : IndexOfPlain(list, item);
}

PtrListResult PtrListRemoveAt(PtrList* list, int index) {
    if (!list || index < 0 || index >= list->count) {
        ReportError(list, kPtrListBadIndex, index);
        return kPtrListBadIndex;
    }
    if (index + 1 < list->count)
        std::memmove(list->items + index, list->items + index + 1,
                     sizeof(void*) * static_cast<size_t>(list->count - index - 1));
    --list->count;
    return kPtrListOk;
}

PtrListResult PtrListDeleteAt(PtrList* list, int index) {
    if (!list || index < 0 || index >= list->count) {
        ReportError(list, kPtrListBadIndex, index);
        return kPtrListBadIndex;
    }
    void* item = list->items[index];
    PtrListRemoveAt(list, index);
    FreeOne(list, item);
    return kPtrListOk;
}

PtrListResult PtrListReplaceAt(PtrList* list, int index, void* item) {
    if (!list || index < 0 || index >= list->count) {
        ReportError(list, kPtrListBadIndex, index);
        return kPtrListBadIndex;
    }
    list->items[index] = item;
    return kPtrListOk;
}

void PtrListClear(PtrList* list) {
    if (!list) return;
    // Items are taken out one at a time from the end, so that a freeItem
    // that looks at the list sees only what is still in it.
    while (list->count > 0) {
        void* item = list->items[list->count - 1];
        --list->count;
        FreeOne(list, item);
    }
}

// A null list counts as empty: not found, position 0. A null position is passed on as it is, so a
// custom search callback has to accept it as SearchSorted does.
int SortedPtrListSearch(SortedPtrList* list, const void* searchKey, int* position) {
    if (!list) {
        if (position) *position = 0;
        return 0;
    }
    SortedSearchFn search = list->search ? list->search : SearchSorted;
    return search(list, searchKey, position);
}

}  // namespace rz
