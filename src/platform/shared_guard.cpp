// shared_guard.cpp - mutex, event and semaphore objects over pthreads, kept
// in POSIX shared memory when they are named.
//
// Every object is one State block: a robust internal lock, a condition
// variable broadcast on every change, a reference count and the object's own
// fields.  A wait for two objects locks both internal locks (in a fixed
// order, so two such waits never deadlock), takes both when both are ready,
// and otherwise sleeps on the condition of an object that is not ready;
// that object's lock is held until the sleep starts, so no change is missed.
// Named blocks are created, opened and removed under flock() on the shared
// memory file, and an opener checks that the name still refers to the file
// it locked, so a block being removed by its last user is never reused.
#include "platform/shared_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

namespace plat {

namespace {

enum Kind : uint32_t { kMutexKind = 1, kEventKind = 2, kSemaphoreKind = 3 };
constexpr uint32_t kMagic = 0x4D475753;  // "SWGM"
// How often a waiter for a mutex owned elsewhere checks that the owner lives.
constexpr long kOwnerCheckMs = 200;
constexpr int kUserSlots = 64;

struct State {
    uint32_t magic;
    uint32_t kind;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    // The processes that hold the object open, with their handle counts, so
    // that the memory goes away with its last user even when some users
    // ended without closing; users beyond the table are only counted.
    int32_t userPid[kUserSlots];
    int32_t userHandles[kUserSlots];
    int32_t untrackedHandles;
    // mutex
    int32_t ownerPid;
    int32_t ownerTid;
    uint32_t recursion;
    // event
    int32_t manualReset;
    int32_t signalled;
    // semaphore
    int32_t count;
    int32_t maximum;
};

}  // namespace

struct SyncObject {
    State* state = nullptr;
    bool named = false;
    std::string path;  // "/" + name for a named object
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {

int32_t ThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

bool ThreadAlive(int32_t pid, int32_t tid) {
    if (syscall(SYS_tgkill, pid, tid, 0) == 0) return true;
    return errno != ESRCH;
}

void Lock(State* s) {
    int r = pthread_mutex_lock(&s->lock);
    if (r == EOWNERDEAD) pthread_mutex_consistent(&s->lock);
}

void Unlock(State* s) { pthread_mutex_unlock(&s->lock); }

bool InitState(State* s, uint32_t kind, bool shared) {
    std::memset(s, 0, sizeof(*s));
    pthread_mutexattr_t ma;
    pthread_condattr_t ca;
    if (pthread_mutexattr_init(&ma) != 0) return false;
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    if (shared) pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    int r = pthread_mutex_init(&s->lock, &ma);
    pthread_mutexattr_destroy(&ma);
    if (r != 0) return false;
    if (pthread_condattr_init(&ca) != 0) return false;
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    if (shared) pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    r = pthread_cond_init(&s->changed, &ca);
    pthread_condattr_destroy(&ca);
    if (r != 0) return false;
    s->kind = kind;
    s->magic = kMagic;
    return true;
}

timespec MonotonicNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

timespec AddMs(timespec t, uint64_t ms) {
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether a mutex is held by a thread other than the caller that still runs.
bool HeldByOther(State* s) {
    if (s->recursion == 0) return false;
    if (s->ownerPid == getpid() && s->ownerTid == ThreadId()) return false;
    return ThreadAlive(s->ownerPid, s->ownerTid);
}

bool Ready(State* s) {
    switch (s->kind) {
        case kMutexKind: return !HeldByOther(s);
        case kEventKind: return s->signalled != 0;
        case kSemaphoreKind: return s->count > 0;
    }
    return false;
}

// Takes a ready object; true when it was a mutex abandoned by its owner.
bool Take(State* s) {
    bool abandoned = false;
    switch (s->kind) {
        case kMutexKind: {
            int32_t pid = getpid(), tid = ThreadId();
            if (s->recursion != 0 && !(s->ownerPid == pid && s->ownerTid == tid)) {
                abandoned = true;  // the owner ended without releasing it
                s->recursion = 0;
            }
            s->ownerPid = pid;
            s->ownerTid = tid;
            ++s->recursion;
            break;
        }
        case kEventKind:
            if (!s->manualReset) s->signalled = 0;
            break;
        case kSemaphoreKind:
            --s->count;
            break;
    }
    return abandoned;
}

// Sleeps on s (locked) until it changes, the deadline passes or, for a mutex
// held elsewhere, the next owner check is due.  Returns false past the deadline.
bool Sleep(State* s, bool infinite, const timespec& deadline) {
    timespec now = MonotonicNow();
    if (!infinite && !Before(now, deadline)) return false;
    timespec wake = infinite ? AddMs(now, 24u * 3600u * 1000u) : deadline;
    if (s->kind == kMutexKind) {
        timespec check = AddMs(now, kOwnerCheckMs);
        if (Before(check, wake)) wake = check;
    }
    int r = pthread_cond_timedwait(&s->changed, &s->lock, &wake);
    if (r == EOWNERDEAD) pthread_mutex_consistent(&s->lock);
    return true;
}

bool ProcessAlive(int32_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

void AddUser(State* s) {
    int32_t pid = getpid();
    int free = -1;
    for (int i = 0; i < kUserSlots; ++i) {
        if (s->userPid[i] == pid) {
            ++s->userHandles[i];
            return;
        }
        if (free < 0 && (s->userPid[i] == 0 || !ProcessAlive(s->userPid[i]))) free = i;
    }
    if (free < 0) {
        ++s->untrackedHandles;
        return;
    }
    s->userPid[free] = pid;
    s->userHandles[free] = 1;
}

// Drops one handle of this process; true when no user is left at all.
bool RemoveUser(State* s) {
    int32_t pid = getpid();
    bool found = false;
    bool others = false;
    for (int i = 0; i < kUserSlots; ++i) {
        if (s->userPid[i] == 0) continue;
        if (!found && s->userPid[i] == pid) {
            found = true;
            if (--s->userHandles[i] <= 0) {
                s->userPid[i] = 0;
                s->userHandles[i] = 0;
                continue;
            }
        }
        if (!ProcessAlive(s->userPid[i])) {
            s->userPid[i] = 0;
            s->userHandles[i] = 0;
            continue;
        }
        others = true;
    }
    if (!found && s->untrackedHandles > 0) --s->untrackedHandles;
    return !others && s->untrackedHandles <= 0;
}

// The fixed order in which two objects' locks are taken together.
bool LockFirst(const SyncObject* a, const SyncObject* b) {
    if (a->state->kind != b->state->kind) return a->state->kind < b->state->kind;
    if (a->path != b->path) return a->path < b->path;
    return a < b;
}

using SetupFn = void (*)(State*, int32_t, int32_t);

// The state of an object without a name, on the heap; null when memory ran out.
State* NewPrivateState(uint32_t kind, SetupFn setup, int32_t x, int32_t y) {
    State* s = new (std::nothrow) State;
    if (!s || !InitState(s, kind, false)) {
        delete s;
        return nullptr;
    }
    setup(s, x, y);
    return s;
}

// Result of OpenLocked when the name no longer refers to the file that was
// locked: its last user removed it meanwhile, and the caller starts again.
constexpr int kRemovedMeanwhile = -2;

// Opens (or creates) the shared memory file of path and locks it: the
// descriptor, with the file's status in *status; -1 (errno set) when it
// cannot be opened or locked; kRemovedMeanwhile.
int OpenLocked(const std::string& path, struct stat* status) {
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    struct stat current;
    int again = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0600);
    bool same = again >= 0 && fstat(fd, status) == 0 && fstat(again, &current) == 0 &&
                status->st_dev == current.st_dev && status->st_ino == current.st_ino;
    if (again >= 0) close(again);
    if (!same) {
        close(fd);
        return kRemovedMeanwhile;
    }
    return fd;
}

// Maps the locked file fd of path and makes its state usable: a fresh
// (empty) file is sized and initialised, an existing one checked.  The
// mapped state, or null with errno set: the lock is then dropped, a fresh
// file removed again, and the descriptor is left for the caller to close.
State* MapLocked(int fd, const struct stat& status, const std::string& path, uint32_t kind, SetupFn setup,
                 int32_t x, int32_t y) {
    bool fresh = status.st_size == 0;
    if (fresh && ftruncate(fd, sizeof(State)) != 0) {
        int e = errno;
        shm_unlink(path.c_str());
        errno = e;
        return nullptr;
    }
    if (!fresh && status.st_size != static_cast<off_t>(sizeof(State))) {
        errno = EINVAL;
        return nullptr;
    }
    void* map = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        int e = errno;
        if (fresh) shm_unlink(path.c_str());
        errno = e;
        return nullptr;
    }
    State* s = static_cast<State*>(map);
    bool ok;
    if (fresh) {
        ok = InitState(s, kind, true);
        if (ok) setup(s, x, y);
    } else {
        ok = s->magic == kMagic && s->kind == kind;
    }
    if (!ok) {
        flock(fd, LOCK_UN);
        munmap(map, sizeof(State));
        if (fresh) shm_unlink(path.c_str());
        errno = EINVAL;
        return nullptr;
    }
    return s;
}

SyncObject* CreateObject(const char* name, uint32_t kind, SetupFn setup, int32_t x, int32_t y) {
    std::unique_ptr<SyncObject> object(new (std::nothrow) SyncObject);
    if (!object) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!name) {
        object->state = NewPrivateState(kind, setup, x, y);
        if (!object->state) {
            errno = ENOMEM;
            return nullptr;
        }
        return object.release();
    }
    size_t length = std::strlen(name);
    if (length == 0 || length > kMaxSyncNameLength || std::strchr(name, '/')) {
        errno = EINVAL;
        return nullptr;
    }
    object->named = true;
    object->path = std::string("/") + name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat status;
        int fd = OpenLocked(object->path, &status);
        if (fd == kRemovedMeanwhile) continue;
        if (fd < 0) break;
        State* s = MapLocked(fd, status, object->path, kind, setup, x, y);
        if (!s) {
            int e = errno;
            close(fd);
            errno = e;
            return nullptr;
        }
        Lock(s);
        AddUser(s);
        Unlock(s);
        object->state = s;
        object->device = status.st_dev;
        object->inode = status.st_ino;
        // The mapping keeps the open file alive, so the flock must be dropped
        // explicitly: closing the descriptor alone would not release it.
        flock(fd, LOCK_UN);
        close(fd);
        return object.release();
    }
    int e = errno ? errno : EAGAIN;
    object.reset();
    errno = e;
    return nullptr;
}

void SetupMutex(State*, int32_t, int32_t) {}

void SetupEvent(State* s, int32_t manualReset, int32_t initiallySet) {
    s->manualReset = manualReset;
    s->signalled = initiallySet;
}

void SetupSemaphore(State* s, int32_t initial, int32_t maximum) {
    s->count = initial;
    s->maximum = maximum;
}

uint32_t ResultOf(bool abandoned, uint32_t index) {
    return (abandoned ? kWaitAbandoned : kWaitObject0) + index;
}

}  // namespace

SyncObject* CreateSyncMutex(const char* name) {
    return CreateObject(name, kMutexKind, SetupMutex, 0, 0);
}

SyncObject* CreateSyncEvent(const char* name, bool manualReset, bool initiallySet) {
    return CreateObject(name, kEventKind, SetupEvent, manualReset ? 1 : 0, initiallySet ? 1 : 0);
}

SyncObject* CreateSyncSemaphore(const char* name, int32_t initial, int32_t maximum) {
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        errno = EINVAL;
        return nullptr;
    }
    return CreateObject(name, kSemaphoreKind, SetupSemaphore, initial, maximum);
}

void CloseSyncObject(SyncObject* object) {
    if (!object) return;
    State* s = object->state;
    if (!object->named) {
        pthread_cond_destroy(&s->changed);
        pthread_mutex_destroy(&s->lock);
        delete s;
        delete object;
        return;
    }
    int fd = shm_open(object->path.c_str(), O_RDWR | O_CLOEXEC, 0600);
    struct stat st;
    bool ours = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == object->device &&
                st.st_ino == object->inode;
    if (ours) flock(fd, LOCK_EX);
    Lock(s);
    bool last = RemoveUser(s);
    Unlock(s);
    if (last && ours) shm_unlink(object->path.c_str());
    if (ours) flock(fd, LOCK_UN);
    if (fd >= 0) close(fd);
    munmap(s, sizeof(State));
    delete object;
}

uint32_t WaitForObject(SyncObject* object, uint32_t timeoutMs) {
    if (!object) return kWaitFailed;
    State* s = object->state;
    bool infinite = timeoutMs == kInfinite;
    timespec deadline = AddMs(MonotonicNow(), infinite ? 0 : timeoutMs);
    Lock(s);
    for (;;) {
        if (Ready(s)) {
            bool abandoned = Take(s);
            Unlock(s);
            return ResultOf(abandoned, 0);
        }
        if (!Sleep(s, infinite, deadline)) {
            Unlock(s);
            return kWaitTimeout;
        }
    }
}

uint32_t WaitForBothObjects(SyncObject* first, SyncObject* second, uint32_t timeoutMs) {
    if (!first || !second || first == second || first->state == second->state) return kWaitFailed;
    bool infinite = timeoutMs == kInfinite;
    timespec deadline = AddMs(MonotonicNow(), infinite ? 0 : timeoutMs);
    bool firstLockedFirst = LockFirst(first, second);
    State* a = (firstLockedFirst ? first : second)->state;
    State* b = (firstLockedFirst ? second : first)->state;
    for (;;) {
        Lock(a);
        Lock(b);
        bool readyA = Ready(a), readyB = Ready(b);
        if (readyA && readyB) {
            bool abandonedA = Take(a);
            bool abandonedB = Take(b);
            Unlock(b);
            Unlock(a);
            bool abandonedFirst = firstLockedFirst ? abandonedA : abandonedB;
            bool abandonedSecond = firstLockedFirst ? abandonedB : abandonedA;
            if (abandonedFirst) return ResultOf(true, 0);
            if (abandonedSecond) return ResultOf(true, 1);
            return kWaitObject0;
        }
        // Sleep on one that is not ready, holding only its lock.
        State* waitOn = readyA ? b : a;
        Unlock(waitOn == a ? b : a);
        bool inTime = Sleep(waitOn, infinite, deadline);
        Unlock(waitOn);
        if (!inTime) return kWaitTimeout;
    }
}

bool ReleaseSyncMutex(SyncObject* mutex) {
    if (!mutex || mutex->state->kind != kMutexKind) return false;
    State* s = mutex->state;
    Lock(s);
    bool owner = s->recursion != 0 && s->ownerPid == getpid() && s->ownerTid == ThreadId();
    if (owner && --s->recursion == 0) {
        s->ownerPid = 0;
        s->ownerTid = 0;
        pthread_cond_broadcast(&s->changed);
    }
    Unlock(s);
    return owner;
}

bool SetSyncEvent(SyncObject* event) {
    if (!event || event->state->kind != kEventKind) return false;
    State* s = event->state;
    Lock(s);
    s->signalled = 1;
    pthread_cond_broadcast(&s->changed);
    Unlock(s);
    return true;
}

bool ResetSyncEvent(SyncObject* event) {
    if (!event || event->state->kind != kEventKind) return false;
    State* s = event->state;
    Lock(s);
    s->signalled = 0;
    Unlock(s);
    return true;
}

bool ReleaseSyncSemaphore(SyncObject* semaphore, int32_t count, int32_t* previous) {
    if (!semaphore || semaphore->state->kind != kSemaphoreKind || count <= 0) return false;
    State* s = semaphore->state;
    Lock(s);
    bool ok = count <= s->maximum - s->count;
    if (previous) *previous = s->count;
    if (ok) {
        s->count += count;
        pthread_cond_broadcast(&s->changed);
    }
    Unlock(s);
    return ok;
}

bool SyncNameExists(const char* name) {
    if (!name || !*name || std::strchr(name, '/')) return false;
    std::string path = std::string("/") + name;
    int fd = shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace plat
