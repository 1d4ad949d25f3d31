// guard.cpp - single-writer/multi-reader guard over a mutex, a manual-reset
// event and a semaphore.
//
// A reader registers under the mutex: it adds one to the semaphore and, when
// it is the first, resets NoReaders.  Leaving, it takes the mutex and its own
// count together, then probes for another count: none left means it was the
// last reader, so NoReaders is signalled; otherwise the probed count is put
// back.  A writer waits for the mutex and NoReaders in one atomic wait and
// keeps the mutex until it is done.  Creation fails (and closes what it
// made) when an object cannot be created or its name would be too long.
#include "common/guard.h"

#include <cstdio>
#include <cstring>

namespace rz {

namespace {

constexpr size_t kObjectNameSize = 100;
constexpr int32_t kMaxReaders = 0x7FFFFFFF;

// prefix + name into buf; false when the result would not fit 100 bytes.
bool ObjectName(char (&buf)[kObjectNameSize], const char* prefix, const char* name) {
    if (std::strlen(prefix) + std::strlen(name) >= kObjectNameSize) return false;
    std::snprintf(buf, sizeof(buf), "%s%s", prefix, name);
    return true;
}

SWMRG g_moduleGuard;
bool g_moduleGuardReady = false;

}  // namespace

int SWMRGInitialize(SWMRG* guard, const char* name) {
    if (!guard) return 0;
    guard->mutexNoWriter = nullptr;
    guard->eventNoReaders = nullptr;
    guard->semNumReaders = nullptr;
    char buf[kObjectNameSize];
    bool ok = true;
    if (name && !ObjectName(buf, "SWMRGMutexNoWriter", name)) ok = false;
    if (ok) {
        guard->mutexNoWriter = plat::CreateSyncMutex(name ? buf : nullptr);
        ok = guard->mutexNoWriter != nullptr;
    }
    if (ok && name && !ObjectName(buf, "SWMRGEventNoReaders", name)) ok = false;
    if (ok) {
        guard->eventNoReaders = plat::CreateSyncEvent(name ? buf : nullptr, true, true);
        ok = guard->eventNoReaders != nullptr;
    }
    if (ok && name && !ObjectName(buf, "SWMRGSemNumReaders", name)) ok = false;
    if (ok) {
        guard->semNumReaders = plat::CreateSyncSemaphore(name ? buf : nullptr, 0, kMaxReaders);
        ok = guard->semNumReaders != nullptr;
    }
    if (!ok) SWMRGDelete(guard);
    return ok ? 1 : 0;
}

void SWMRGDelete(SWMRG* guard) {
    if (!guard) return;
    plat::CloseSyncObject(guard->mutexNoWriter);
    plat::CloseSyncObject(guard->eventNoReaders);
    plat::CloseSyncObject(guard->semNumReaders);
    guard->mutexNoWriter = nullptr;
    guard->eventNoReaders = nullptr;
    guard->semNumReaders = nullptr;
}

uint32_t SWMRGWaitToWrite(SWMRG* guard, uint32_t timeoutMs) {
    if (!guard) return plat::kWaitFailed;
    return plat::WaitForBothObjects(guard->mutexNoWriter, guard->eventNoReaders, timeoutMs);
}

void SWMRGDoneWriting(SWMRG* guard) {
    if (guard) plat::ReleaseSyncMutex(guard->mutexNoWriter);
}

uint32_t SWMRGWaitToRead(SWMRG* guard, uint32_t timeoutMs) {
    if (!guard) return plat::kWaitFailed;
    uint32_t result = plat::WaitForObject(guard->mutexNoWriter, timeoutMs);
    // Register only when the mutex was really taken: a failed wait must not
    // count a reader that will never leave.
    if (result == plat::kWaitObject0 || result == plat::kWaitAbandoned) {
        int32_t previous = 0;
        if (plat::ReleaseSyncSemaphore(guard->semNumReaders, 1, &previous) && previous == 0)
            plat::ResetSyncEvent(guard->eventNoReaders);
        plat::ReleaseSyncMutex(guard->mutexNoWriter);
    }
    return result;
}

void SWMRGDoneReading(SWMRG* guard) {
    if (!guard) return;
    uint32_t result =
        plat::WaitForBothObjects(guard->mutexNoWriter, guard->semNumReaders, plat::kInfinite);
    if (result != plat::kWaitObject0 && result != plat::kWaitAbandoned &&
        result != plat::kWaitAbandoned + 1)
        return;
    if (plat::WaitForObject(guard->semNumReaders, 0) == plat::kWaitTimeout)
        plat::SetSyncEvent(guard->eventNoReaders);
    else
        plat::ReleaseSyncSemaphore(guard->semNumReaders, 1, nullptr);
    plat::ReleaseSyncMutex(guard->mutexNoWriter);
}

int CreateModuleGuard() {
    if (g_moduleGuardReady) return 1;
    g_moduleGuardReady = SWMRGInitialize(&g_moduleGuard, nullptr) == 1;
    return g_moduleGuardReady ? 1 : 0;
}

void DeleteModuleGuard() {
    if (!g_moduleGuardReady) return;
    SWMRGDelete(&g_moduleGuard);
    g_moduleGuardReady = false;
}

SWMRG* ModuleGuard() { return g_moduleGuardReady ? &g_moduleGuard : nullptr; }

}  // namespace rz
