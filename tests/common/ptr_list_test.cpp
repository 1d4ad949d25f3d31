// Tests of the pointer lists that carry every list of the module.
#include "common/ptr_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"

namespace {

using rz::PtrList;
using rz::SortedPtrList;

// Turns a plain number into an item so that tests can compare lists as numbers. Such a pointer
// must never be dereferenced or freed, which is why each list filled with P() first replaces its
// freeItem.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

// Collects each reported error as one number, code * 1000 + index: code -1 with index 6 gives
// -994, and with index -1 it gives -1001. The vector is global because the callback has no context
// argument, so a test clears it before counting.
std::vector<int> errors;
void RecordError(int code, int index) { errors.push_back(code * 1000 + index); }

// The items handed to freeItem, in the order of the calls. It is shared like errors and is cleared
// before each step whose frees are to be counted.
std::vector<uintptr_t> freed;
void RecordFree(void* item) { freed.push_back(reinterpret_cast<uintptr_t>(item)); }

// Reads the array directly up to count instead of calling PtrListAt, so taking a snapshot can
// never add to errors.
std::vector<uintptr_t> Items(const PtrList* list) {
    std::vector<uintptr_t> out;
    for (int i = 0; i < list->count; ++i) out.push_back(reinterpret_cast<uintptr_t>(list->items[i]));
    return out;
}

TEST(PtrList, GrowsInsertsRemovesAndFrees) {
    rz::PtrListPtr list(rz::PtrListCreate(2, 3));
    ASSERT_TRUE(list);
    list->freeItem = RecordFree;
    list->onError = RecordError;
    freed.clear();
    errors.clear();
    for (uintptr_t v = 1; v <= 5; ++v) EXPECT_EQ(rz::PtrListAdd(list.get(), P(v)), 1);
    EXPECT_EQ(list->count, 5);
    EXPECT_EQ(list->capacity, 5);  // 2, then +3
    EXPECT_EQ(rz::PtrListInsert(list.get(), 0, P(10)), 0);
    // An index equal to count is allowed and appends. Insert answers 0 on success, whereas Add
    // answers 1.
    EXPECT_EQ(rz::PtrListInsert(list.get(), list->count, P(11)), 0);
    EXPECT_EQ(rz::PtrListInsert(list.get(), 3, P(12)), 0);
    EXPECT_EQ(Items(list.get()), (std::vector<uintptr_t>{10, 1, 2, 12, 3, 4, 5, 11}));
    EXPECT_EQ(rz::PtrListIndexOf(list.get(), P(12)), 3);
    EXPECT_EQ(rz::PtrListIndexOf(list.get(), P(99)), -1);

    // RemoveAt only takes the item out and leaves it to the caller, while DeleteAt also passes it
    // to freeItem. After the 10 is gone the list begins 1, 2, 12, so deleting index 2 frees the
    // 12.
    EXPECT_EQ(rz::PtrListRemoveAt(list.get(), 0), 0);
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(rz::PtrListDeleteAt(list.get(), 2), 0);
    EXPECT_EQ(freed, (std::vector<uintptr_t>{12}));
    EXPECT_EQ(rz::PtrListReplaceAt(list.get(), 0, P(20)), 0);
    EXPECT_EQ(Items(list.get()), (std::vector<uintptr_t>{20, 2, 3, 4, 5, 11}));

    // Bad indexes report -1 through onError and change nothing.
    EXPECT_EQ(rz::PtrListAt(list.get(), 6), nullptr);
    EXPECT_EQ(rz::PtrListAt(list.get(), -1), nullptr);
    // With six items, index 6 is already bad for At and RemoveAt but still good for Insert, so
    // Insert needs 7 to fail.
    EXPECT_EQ(rz::PtrListInsert(list.get(), 7, P(1)), -1);
    EXPECT_EQ(rz::PtrListRemoveAt(list.get(), 6), -1);
    EXPECT_EQ(errors, (std::vector<int>{-1000 + 6, -1000 - 1, -1000 + 7, -1000 + 6}));
    EXPECT_EQ(list->count, 6);

    // Capacity never goes below count.
    EXPECT_EQ(rz::PtrListSetCapacity(list.get(), 1), 0);
    EXPECT_EQ(list->capacity, 6);
    EXPECT_EQ(rz::PtrListSetCapacity(list.get(), 100), 0);
    EXPECT_EQ(list->capacity, 100);
    EXPECT_EQ(Items(list.get()), (std::vector<uintptr_t>{20, 2, 3, 4, 5, 11}));

    freed.clear();
    rz::PtrListClear(list.get());
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(freed.size(), 6u);
    // The list stays usable after Clear. The item added here is left for the destroy step, and
    // freed is emptied in between so that only that step is counted.
    rz::PtrListAdd(list.get(), P(7));
    freed.clear();
    list.reset();  // destroy frees the rest
    EXPECT_EQ(freed, (std::vector<uintptr_t>{7}));
}

// Starting capacity and step are both 0, and the list must still grow to 40 items. They come from
// TrackedStrDup because the default freeItem releases tracked allocations, so P() values would not
// do here.
TEST(PtrList, DefaultItemsAreTrackedAllocations) {
    PtrList* list = rz::PtrListCreate(0, 0);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(rz::PtrListAdd(list, rz::TrackedStrDup("x")), 1);
    EXPECT_EQ(list->count, 40);
    rz::PtrListDestroy(list);  // default freeItem releases them (checked by sanitizers / tracking)
    // Destroying a null list must be harmless.
    rz::PtrListDestroy(nullptr);
}

// Ordered by key alone; the name tells items with equal keys apart.
struct Named {
    int key;
    std::string name;
};
// Points into the item itself, so the key lives as long as the item. A search is therefore given
// the address of an int, not of a Named.
const void* KeyOfNamed(const void* item) { return &static_cast<const Named*>(item)->key; }
int CompareKeys(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Compares instead of subtracting, since the difference of two far-apart ints could overflow
    // and turn the order round.
    return x < y ? -1 : x > y ? 1 : 0;
}

// No compare or key is set, so the pointer values themselves give the order. The false passed at
// creation refuses duplicates: a second 20 answers 0 and leaves the list as it was.
TEST(SortedPtrList, KeepsOrderAndRefusesDuplicates) {
    SortedPtrList* list = rz::SortedPtrListCreate(4, 4, false);
    ASSERT_NE(list, nullptr);
    list->freeItem = rz::PtrListNoFree;
    for (uintptr_t v : {50, 10, 40, 20, 30}) EXPECT_EQ(rz::PtrListAdd(list, P(v)), 1);
    EXPECT_EQ(rz::PtrListAdd(list, P(20)), 0);
    EXPECT_EQ(Items(list), (std::vector<uintptr_t>{10, 20, 30, 40, 50}));
    int position = -1;
    EXPECT_EQ(rz::SortedPtrListSearch(list, P(30), &position), 1);
    EXPECT_EQ(position, 2);
    // On a miss the position is where the item would have to go: 35 belongs before the 40 at index
    // 3, 5 goes to the front, and 99 gets 5, the count.
    EXPECT_EQ(rz::SortedPtrListSearch(list, P(35), &position), 0);
    EXPECT_EQ(position, 3);
    EXPECT_EQ(rz::SortedPtrListSearch(list, P(5), &position), 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(rz::SortedPtrListSearch(list, P(99), &position), 0);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(rz::PtrListIndexOf(list, P(40)), 3);
    EXPECT_EQ(rz::PtrListIndexOf(list, P(41)), -1);
    rz::PtrListDestroy(list);
}

TEST(SortedPtrList, DuplicatesByKeyFindTheFirstAndTheIdenticalItem) {
    SortedPtrList* list = rz::SortedPtrListCreate(2, 2, true);
    ASSERT_NE(list, nullptr);
    list->freeItem = rz::PtrListNoFree;
    // Compare and key are set before the first Add, because each Add places its item by them.
    list->compare = CompareKeys;
    list->key = KeyOfNamed;
    Named a{2, "a"}, b{1, "b"}, c{2, "c"}, d{2, "d"}, e{3, "e"};
    for (Named* n : {&a, &b, &c, &d, &e}) EXPECT_EQ(rz::PtrListAdd(list, n), 1);
    std::string order;
    for (int i = 0; i < list->count; ++i) order += static_cast<Named*>(list->items[i])->name;
    ASSERT_EQ(order.size(), 5u);
    // Only the ends are checked: the three items with key 2 may stand in any order among
    // themselves.
    EXPECT_EQ(order.front(), 'b');
    EXPECT_EQ(order.back(), 'e');
    int key = 2, position = -1;
    EXPECT_EQ(rz::SortedPtrListSearch(list, &key, &position), 1);
    EXPECT_EQ(position, 1);  // the first of the three equal keys
    // The three share a key, so IndexOf has to go on from the key to the pointer itself. The
    // ASSERT keeps a -1 from being used as an index.
    for (Named* n : {&a, &c, &d}) {
        int at = rz::PtrListIndexOf(list, n);
        ASSERT_GE(at, 1);
        EXPECT_EQ(list->items[at], n);
    }
    // Same key but another address, so it does not count as being in the list.
    Named other{2, "x"};
    EXPECT_EQ(rz::PtrListIndexOf(list, &other), -1);
    rz::PtrListDestroy(list);
}

}  // namespace

// A long list grows by half its size rather than by its step alone, so that
// appending n items copies the array O(log n) times, not n / step times.
TEST(PtrList, ALongListGrowsGeometrically) {
    rz::PtrListPtr list(rz::PtrListCreate(10, 10));
    ASSERT_TRUE(list);
    list->freeItem = [](void*) {};
    int growths = 0;
    int capacity = list->capacity;
    for (uintptr_t v = 1; v <= 20000; ++v) {
        ASSERT_EQ(rz::PtrListInsert(list.get(), list->count, P(v)), 0);
        if (list->capacity != capacity) {
            ++growths;
            // The step given at creation stays the least growth, even while half the size is
            // smaller than the step: from 10 the list must reach at least 20.
            EXPECT_GE(list->capacity, capacity + 10);
            capacity = list->capacity;
        }
    }
    EXPECT_EQ(list->count, 20000);
    // Growing by half from 10 to 20000 takes about 20 rounds, while a fixed step of 10 would need
    // 1999. The limit of 40 tells the two apart without fixing the exact rounding.
    EXPECT_LT(growths, 40);
    EXPECT_EQ(rz::PtrListAt(list.get(), 19999), P(20000));
}
