// ptr_list.h - the growable array of pointers that carries every list of
// the module (header lines, recipients, box entries, MIME parts, names), and
// its sorted variant with a binary search.
//
// The list record holds its callbacks, so that the owner of a list decides
// how its items are released (freeItem), how errors are reported (onError)
// and, for the sorted variant, how items are ordered (compare, key).  The
// array and the record are taken through TrackedMalloc.  Failures never
// throw: a bad index reports onError(kPtrListBadIndex, index) and yields
// null or kPtrListBadIndex; a failed growth reports
// onError(kPtrListNoMemory, index) and yields kPtrListNoMemory.  The
// default onError writes the log line "Co Error: %5d %5d\n".
#pragma once

#include <cstdint>
#include <memory>

namespace rz {

struct PtrList;
struct SortedPtrList;

using PtrListErrorFn = void (*)(int code, int index);
using PtrListFreeItemFn = void (*)(void* item);
using PtrListDestroyFn = void (*)(PtrList* list);
using PtrListIndexOfFn = int (*)(PtrList* list, const void* item);
// 1 when the item was stored; 0 when it was not (refused duplicate, no memory).
using PtrListAddFn = int (*)(PtrList* list, void* item);

using SortedCompareFn = int (*)(const void* itemKey, const void* searchKey);  // -1, 0, 1
using SortedKeyFn = const void* (*)(const void* item);
using SortedSearchFn = int (*)(SortedPtrList* list, const void* searchKey, int* position);

constexpr int kPtrListMaxCapacity = 0x1FFFFFFF;

// Results of the list operations that change the array, and the codes
// onError is told.
enum PtrListResult : int {
    kPtrListOk = 0,
    kPtrListBadIndex = -1,  // index outside the list
    kPtrListNoMemory = -2,  // the array could not grow
};

struct PtrList {
    void** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t growStep = 16;   // the least a full list grows by (a long one grows by half)
    PtrListErrorFn onError = nullptr;
    PtrListFreeItemFn freeItem = nullptr;  // default: TrackedFree of the item
    PtrListDestroyFn destroy = nullptr;
    PtrListIndexOfFn indexOf = nullptr;
    PtrListAddFn add = nullptr;
};

// The record continues the plain list; a SortedPtrList* may be used wherever
// a PtrList* is expected (add and indexOf then keep the order).
struct SortedPtrList : PtrList {
    uint8_t allowDuplicates = 0;
    SortedCompareFn compare = nullptr;  // default: keys compared as unsigned numbers
    SortedKeyFn key = nullptr;          // default: the item pointer itself
    SortedSearchFn search = nullptr;
};

// --- Plain list.  Null when memory runs out.
PtrList* PtrListCreate(int initialCapacity, int growStep);
// Frees every item through freeItem, then the array and the list; null is allowed.
void PtrListDestroy(PtrList* list);

inline int PtrListCount(const PtrList* list) { return list ? list->count : 0; }
// Null (and onError(kPtrListBadIndex)) for an index outside 0..count-1.
void* PtrListAt(const PtrList* list, int index);
// 0 <= index <= count; kPtrListOk, kPtrListBadIndex or kPtrListNoMemory.
PtrListResult PtrListInsert(PtrList* list, int index, void* item);
// Through the list's add callback: 1 stored, 0 not stored.
int PtrListAdd(PtrList* list, void* item);
// Through the list's indexOf callback: the position or -1.
int PtrListIndexOf(PtrList* list, const void* item);
// Takes the item out and shifts the rest down; does not free it.
// kPtrListOk or kPtrListBadIndex.
PtrListResult PtrListRemoveAt(PtrList* list, int index);
// RemoveAt, then freeItem.  kPtrListOk or kPtrListBadIndex.
PtrListResult PtrListDeleteAt(PtrList* list, int index);
// Puts item at index; the old item is not freed.  kPtrListOk or
// kPtrListBadIndex.
PtrListResult PtrListReplaceAt(PtrList* list, int index, void* item);
// freeItem on every item; count becomes 0, the array is kept.
void PtrListClear(PtrList* list);
// Never below count, at most kPtrListMaxCapacity.  kPtrListOk or
// kPtrListNoMemory.
PtrListResult PtrListSetCapacity(PtrList* list, int capacity);

// The default callbacks, for owners that replace one and want to chain.
void PtrListDefaultError(int code, int index);
void PtrListDefaultFreeItem(void* item);
void PtrListNoFree(void* item);  // for lists that do not own their items

// --- Sorted list.  Null when memory runs out.
SortedPtrList* SortedPtrListCreate(int initialCapacity, int growStep, bool allowDuplicates);
// 1 when an element with an equal key exists (position = it, the first
// equal one with duplicates), else 0 (position = where the key belongs).
int SortedPtrListSearch(SortedPtrList* list, const void* searchKey, int* position);

// RAII owner of a list (either kind).
struct PtrListDeleter {
    void operator()(PtrList* list) const { PtrListDestroy(list); }
};
using PtrListPtr = std::unique_ptr<PtrList, PtrListDeleter>;

}  // namespace rz
