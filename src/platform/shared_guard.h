// shared_guard.h - the kernel objects the reader/writer guard is built from:
// a mutex owned by one thread at a time, an event (manual or automatic
// reset) and a counting semaphore, with waits on one object or on two
// objects at once ("wait for all": both are taken atomically or neither).
//
// An object created without a name is private to the process.  A named
// object lives in POSIX shared memory ("/" + name, mode 0600) with
// process-shared primitives, so every process of the same user that
// creates the same name shares it; creating an existing name opens it and
// ignores the initial values.  The memory is removed when the last handle,
// in any process, is closed.  A name longer than kMaxSyncNameLength or one
// containing '/' is refused.  Creation failures return null with errno set.
// A mutex whose owning process ended is taken by the next waiter with
// kWaitAbandoned, as the old owner's work may be incomplete.
#pragma once

#include <cstdint>

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFF;
constexpr uint32_t kWaitObject0 = 0x000;
constexpr uint32_t kWaitAbandoned = 0x080;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr unsigned kMaxSyncNameLength = 200;

struct SyncObject;

SyncObject* CreateSyncMutex(const char* name);  // not owned after creation
SyncObject* CreateSyncEvent(const char* name, bool manualReset, bool initiallySet);
SyncObject* CreateSyncSemaphore(const char* name, int32_t initial, int32_t maximum);
void CloseSyncObject(SyncObject* object);  // null is ignored

// kWaitObject0 (or kWaitAbandoned for a mutex left by a dead process),
// kWaitTimeout, or kWaitFailed for a null object.  Taking a mutex makes
// the calling thread its owner (recursively), an automatic event is reset,
// a semaphore loses one count.
uint32_t WaitForObject(SyncObject* object, uint32_t timeoutMs);
// Both objects at once: kWaitObject0 + 0 when both were taken together.
uint32_t WaitForBothObjects(SyncObject* first, SyncObject* second, uint32_t timeoutMs);

bool ReleaseSyncMutex(SyncObject* mutex);  // false unless the caller owns it
bool SetSyncEvent(SyncObject* event);
bool ResetSyncEvent(SyncObject* event);
// Adds count; false (nothing added) when the maximum would be passed.
bool ReleaseSyncSemaphore(SyncObject* semaphore, int32_t count, int32_t* previous);

// Whether a named object's shared memory exists (for checks after a failure).
bool SyncNameExists(const char* name);

}  // namespace plat
