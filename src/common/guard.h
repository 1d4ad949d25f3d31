// guard.h - single-writer/multi-reader guard.
//
// Any number of readers may be inside together; a writer is inside alone and
// enters only when every reader has left.  Built from three kernel objects:
// the mutex NoWriter (held by a writer for the whole write, by a reader only
// while it registers or deregisters), the manual-reset event NoReaders
// (signalled while no reader is inside) and a semaphore counting the readers.
// Named guards share their objects with every process that uses the same
// name; the object names are "SWMRGMutexNoWriter", "SWMRGEventNoReaders" and
// "SWMRGSemNumReaders" followed by the guard's name, and a name that would
// make one of them 100 characters or longer makes creation fail.  The guard
// is not re-entrant: a reader must not enter for writing.
#pragma once

#include <cstdint>

#include "platform/shared_guard.h"

namespace rz {

struct SWMRG {
    plat::SyncObject* mutexNoWriter = nullptr;
    plat::SyncObject* eventNoReaders = nullptr;
    plat::SyncObject* semNumReaders = nullptr;
};

// 1 when all three objects exist, else 0 with nothing left open.
int SWMRGInitialize(SWMRG* guard, const char* name);
void SWMRGDelete(SWMRG* guard);  // closes what exists; the guard may be reused
// The wait results of plat (kWaitObject0, kWaitTimeout, ...).
uint32_t SWMRGWaitToWrite(SWMRG* guard, uint32_t timeoutMs);
void SWMRGDoneWriting(SWMRG* guard);
uint32_t SWMRGWaitToRead(SWMRG* guard, uint32_t timeoutMs);
void SWMRGDoneReading(SWMRG* guard);

// The module's process-wide unnamed guard (over the address mappings),
// created when the library is loaded and deleted when it is unloaded.
// CreateModuleGuard returns 1 when the guard exists afterwards.
int CreateModuleGuard();
void DeleteModuleGuard();
SWMRG* ModuleGuard();

}  // namespace rz
