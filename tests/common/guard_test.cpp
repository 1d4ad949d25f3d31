// Single-writer/multi-reader guard: threads of one process, and a named
// guard shared by two processes.
#include "common/guard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using plat::kInfinite;
using plat::kWaitAbandoned;
using plat::kWaitObject0;
using plat::kWaitTimeout;

// Waits (without any bound that matters to the result) until flag is set.
bool Eventually(const std::atomic<bool>& flag) {
    // The loop sleeps 1 ms up to 20000 times, so a flag that is never set costs about twenty
    // seconds and then gives false instead of hanging the test. The flag is read again after the
    // loop, so a change during the last sleep still counts.
    for (int i = 0; i < 20000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// Gives another thread the chance to reach its blocking wait.
void LetOthersRun() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// The process id keeps two runs at the same time from opening each other's named objects. A forked
// child has another id, so the name must be built before the fork and handed over.
std::string UniqueName(const char* what) { return "rzt" + std::to_string(getpid()) + what; }

// A named guard consists of three objects, each with its own prefix before the shared name. The
// prefixes must match those the guard uses, or the checks that nothing is left would pass without
// testing anything.
bool AnyObjectOf(const std::string& name) {
    return plat::SyncNameExists(("SWMRGMutexNoWriter" + name).c_str()) ||
           plat::SyncNameExists(("SWMRGEventNoReaders" + name).c_str()) ||
           plat::SyncNameExists(("SWMRGSemNumReaders" + name).c_str());
}

TEST(Guard, AWaitingWriterLetsReadersInAndEntersWhenTheLastHasLeft) {
    rz::SWMRG g;
    ASSERT_EQ(rz::SWMRGInitialize(&g, nullptr), 1);
    ASSERT_EQ(rz::SWMRGWaitToRead(&g, kInfinite), kWaitObject0);
    // Both reads come from one thread: the guard counts entries, not threads, so each successful
    // wait needs its own SWMRGDoneReading.
    ASSERT_EQ(rz::SWMRGWaitToRead(&g, kInfinite), kWaitObject0);

    std::atomic<bool> writing{false}, finish{false};
    // The writer takes and releases the guard on one thread, because a mutex can only be released
    // by the thread that owns it, as SemaphoreAndEventRules shows below.
    std::thread writer([&] {
        EXPECT_EQ(rz::SWMRGWaitToWrite(&g, kInfinite), kWaitObject0);
        writing = true;
        while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rz::SWMRGDoneWriting(&g);
    });
    // The pause only gives the writer time to reach its wait. On a slow machine the check after it
    // may prove less, but it cannot fail wrongly, since the two readers keep the writer out in any
    // case.
    LetOthersRun();
    EXPECT_FALSE(writing);
    // A third reader still enters while the writer waits.
    EXPECT_EQ(rz::SWMRGWaitToRead(&g, 1000), kWaitObject0);
    // Three reads are open here, two from the start and one taken while the writer waited. These
    // two calls bring the count from 3 to 1, which must not yet let the writer in.
    rz::SWMRGDoneReading(&g);
    rz::SWMRGDoneReading(&g);
    LetOthersRun();
    EXPECT_FALSE(writing);  // one reader is still inside
    rz::SWMRGDoneReading(&g);
    ASSERT_TRUE(Eventually(writing));

    // Readers arriving now wait until the writer has finished.
    EXPECT_EQ(rz::SWMRGWaitToRead(&g, 20), kWaitTimeout);
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        EXPECT_EQ(rz::SWMRGWaitToRead(&g, kInfinite), kWaitObject0);
        reading = true;
        rz::SWMRGDoneReading(&g);
    });
    LetOthersRun();
    EXPECT_FALSE(reading);
    // This lets the writer leave, and only then can the blocked reader's wait end. Until finish is
    // set, neither join could return.
    finish = true;
    writer.join();
    reader.join();
    EXPECT_TRUE(reading);
    // A wait of 0 only polls, so success shows that the writer and the late reader have both left
    // nothing behind.
    EXPECT_EQ(rz::SWMRGWaitToWrite(&g, 0), kWaitObject0);
    rz::SWMRGDoneWriting(&g);
    rz::SWMRGDelete(&g);
}

TEST(Guard, OnlyTheLastReaderLeavingOpensTheWayForAWriter) {
    rz::SWMRG g;
    ASSERT_EQ(rz::SWMRGInitialize(&g, nullptr), 1);
    EXPECT_EQ(rz::SWMRGWaitToWrite(&g, 0), kWaitObject0);  // created with no reader inside
    rz::SWMRGDoneWriting(&g);
    // Repeating the cycle shows that the guard returns to its starting state: the first reader of
    // each round must shut writers out again after the last reader of the round before let them
    // in.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(rz::SWMRGWaitToRead(&g, kInfinite), kWaitObject0);
        ASSERT_EQ(rz::SWMRGWaitToRead(&g, kInfinite), kWaitObject0);
        // The same thread holds the reads, so an infinite wait here would never end. The wait of 0
        // reports kWaitTimeout at once.
        EXPECT_EQ(rz::SWMRGWaitToWrite(&g, 0), kWaitTimeout);
        rz::SWMRGDoneReading(&g);
        EXPECT_EQ(rz::SWMRGWaitToWrite(&g, 0), kWaitTimeout) << round;
        rz::SWMRGDoneReading(&g);
        EXPECT_EQ(rz::SWMRGWaitToWrite(&g, 0), kWaitObject0) << round;
        rz::SWMRGDoneWriting(&g);
    }
    rz::SWMRGDelete(&g);
}

TEST(Guard, AWriterKeepsOutWritersAndReaders) {
    rz::SWMRG g;
    ASSERT_EQ(rz::SWMRGInitialize(&g, nullptr), 1);
    std::atomic<bool> writing{false}, finish{false};
    // The holder must be another thread than the one that tries below, because the mutex is
    // recursive and could let its own thread in a second time.
    std::thread writer([&] {
        EXPECT_EQ(rz::SWMRGWaitToWrite(&g, kInfinite), kWaitObject0);
        writing = true;
        while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rz::SWMRGDoneWriting(&g);
    });
    // The polls below mean something only once the writer is inside; before that, the main thread
    // could win the guard itself.
    ASSERT_TRUE(Eventually(writing));
    EXPECT_EQ(rz::SWMRGWaitToWrite(&g, 0), kWaitTimeout);
    EXPECT_EQ(rz::SWMRGWaitToWrite(&g, 10), kWaitTimeout);
    EXPECT_EQ(rz::SWMRGWaitToRead(&g, 0), kWaitTimeout);
    finish = true;
    writer.join();
    EXPECT_EQ(rz::SWMRGWaitToRead(&g, 0), kWaitObject0);
    rz::SWMRGDoneReading(&g);
    rz::SWMRGDelete(&g);
}

TEST(Guard, ManyThreadsNeverSeeAWriterBesideAnyoneElse) {
    rz::SWMRG g;
    ASSERT_EQ(rz::SWMRGInitialize(&g, nullptr), 1);
    std::atomic<int> readers{0}, writers{0}, faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Adding t staggers the writers' turns: thread 0 writes at i = 0, 5, 10, thread 3
                // at i = 2, 7, 12. Each thread writes in 60 of its 300 turns, so the run has 480
                // writes among 1920 reads.
                if ((i + t) % 5 == 0) {
                    rz::SWMRGWaitToWrite(&g, kInfinite);
                    // fetch_add returns the value before the addition, so anything but 0 means
                    // another writer is inside. The count goes down again before the guard is
                    // released; the other order would make the next thread to enter legally look
                    // like a fault.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) ++faults;
                    writers.fetch_sub(1);
                    rz::SWMRGDoneWriting(&g);
                } else {
                    rz::SWMRGWaitToRead(&g, kInfinite);
                    // The reader counts itself before it looks for writers, so that a writer
                    // wrongly let in beside it has a chance to see it too.
                    readers.fetch_add(1);
                    if (writers.load() != 0) ++faults;
                    readers.fetch_sub(1);
                    rz::SWMRGDoneReading(&g);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(rz::SWMRGWaitToWrite(&g, 0), kWaitObject0);
    rz::SWMRGDoneWriting(&g);
    rz::SWMRGDelete(&g);
}

TEST(Guard, TheModuleGuardIsCreatedAndDeletedOnce) {
    // The module guard is one object for the whole process, so this test needs it not to have been
    // created before.
    EXPECT_EQ(rz::ModuleGuard(), nullptr);
    ASSERT_EQ(rz::CreateModuleGuard(), 1);
    rz::SWMRG* g = rz::ModuleGuard();
    ASSERT_NE(g, nullptr);
    // A second create reports success and keeps the existing object. Creations are not counted:
    // the single delete below is enough to bring the pointer back to null.
    EXPECT_EQ(rz::CreateModuleGuard(), 1);
    EXPECT_EQ(rz::ModuleGuard(), g);
    EXPECT_EQ(rz::SWMRGWaitToRead(g, kInfinite), kWaitObject0);
    rz::SWMRGDoneReading(g);
    rz::DeleteModuleGuard();
    EXPECT_EQ(rz::ModuleGuard(), nullptr);
    // Deleting when there is no module guard must be harmless.
    rz::DeleteModuleGuard();
}

TEST(NamedGuard, NamesThatWouldReachHundredCharactersFailAndLeaveNothingOpen) {
    std::string base = UniqueName("n");
    struct Case {
        size_t length;
        int result;
    } cases[] = {
        {90, 0},  // every object name too long
        {81, 0},  // the mutex name fits (99), the event name does not (100)
        {80, 1},  // the longest prefix gives 99 characters
    };
    for (const Case& c : cases) {
        // The base is padded to the exact length under test. It must be shorter than c.length, as
        // the unsigned subtraction would wrap round otherwise.
        std::string name = base + std::string(c.length - base.size(), 'x');
        rz::SWMRG g;
        EXPECT_EQ(rz::SWMRGInitialize(&g, name.c_str()), c.result) << c.length;
        if (c.result == 0) {
            // After a failed initialisation the three handles are null, and the SWMRGDelete below
            // still runs on that guard.
            EXPECT_EQ(g.mutexNoWriter, nullptr);
            EXPECT_EQ(g.eventNoReaders, nullptr);
            EXPECT_EQ(g.semNumReaders, nullptr);
        } else {
            // This also proves the semaphore prefix used in AnyObjectOf, which gives its negative
            // answer below some weight.
            EXPECT_TRUE(plat::SyncNameExists(("SWMRGSemNumReaders" + name).c_str()));
        }
        rz::SWMRGDelete(&g);
        EXPECT_FALSE(AnyObjectOf(name)) << c.length;
    }
    rz::SWMRG g;
    // Eight characters are far below the limit, so it is the slash that makes this name fail.
    EXPECT_EQ(rz::SWMRGInitialize(&g, "bad/name"), 0);
}

// Runs child in a new process; returns its exit status.
template <typename F>
pid_t Spawn(F child) {
    // The parent gets the process id at once, or -1 if fork fails, and collects the status later
    // through ExitStatus. The child leaves by _exit, so it neither returns into the test runner
    // nor runs the exit handlers and buffer flushes inherited from the parent.
    pid_t pid = fork();
    if (pid == 0) _exit(child());
    return pid;
}

// A normal exit gives the child's own code, a death by signal gives 100 plus the signal, such as
// 109 for signal 9, and a failed wait gives -1. The children here return 0 to 7, so the ranges do
// not meet.
int ExitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A failed ASSERT_EQ returns from Send only, not from the test that called it.
void Send(int fd, char c) { ASSERT_EQ(write(fd, &c, 1), 1); }
// End of file or an error gives 0, which matches none of the letters the tests exchange.
char Receive(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}

// The two processes move in lock step over two pipes. Each 'r' from the child says that it has
// finished a stage, and the parent answers 'l' to make it leave or 'w' once it holds the guard
// itself. Without these signals the timeouts checked on both sides would depend on scheduling.
TEST(NamedGuard, TwoProcessesShareOneGuard) {
    std::string name = UniqueName("shared");
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    rz::SWMRG g;
    ASSERT_EQ(rz::SWMRGInitialize(&g, name.c_str()), 1);

    // The child opens the guard by name into its own c and leaves the inherited g alone. It
    // reports by return code instead of test macros, since a failure recorded in the child's
    // memory would never reach the parent; the code names the step that failed.
    pid_t pid = Spawn([&] {
        rz::SWMRG c;
        if (rz::SWMRGInitialize(&c, name.c_str()) != 1) return 1;
        if (rz::SWMRGWaitToRead(&c, kInfinite) != kWaitObject0) return 2;
        char r = 'r';
        if (write(toParent[1], &r, 1) != 1) return 3;
        if (Receive(toChild[0]) != 'l') return 4;  // leave
        rz::SWMRGDoneReading(&c);
        if (write(toParent[1], &r, 1) != 1) return 3;
        if (Receive(toChild[0]) != 'w') return 4;  // the parent writes now
        if (rz::SWMRGWaitToRead(&c, 30) != kWaitTimeout) return 5;
        if (rz::SWMRGWaitToWrite(&c, 0) != kWaitTimeout) return 6;
        if (write(toParent[1], &r, 1) != 1) return 3;
        // This works whether the parent has already left or is still writing: the infinite wait
        // ends with the parent's SWMRGDoneWriting.
        if (rz::SWMRGWaitToRead(&c, kInfinite) != kWaitObject0) return 7;
        rz::SWMRGDoneReading(&c);
        rz::SWMRGDelete(&c);
        return 0;
    });
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Receive(toParent[0]), 'r');  // the child reads
    EXPECT_EQ(rz::SWMRGWaitToWrite(&g, 0), kWaitTimeout);
    EXPECT_EQ(rz::SWMRGWaitToRead(&g, 0), kWaitObject0);  // readers share
    rz::SWMRGDoneReading(&g);
    Send(toChild[1], 'l');
    ASSERT_EQ(Receive(toParent[0]), 'r');  // the child has left
    EXPECT_EQ(rz::SWMRGWaitToWrite(&g, kInfinite), kWaitObject0);
    Send(toChild[1], 'w');
    ASSERT_EQ(Receive(toParent[0]), 'r');  // the child found it taken
    rz::SWMRGDoneWriting(&g);
    // The child must have ended before the objects are checked, so that g is the last user when it
    // is deleted.
    EXPECT_EQ(ExitStatus(pid), 0);
    EXPECT_TRUE(AnyObjectOf(name));  // still open here
    rz::SWMRGDelete(&g);
    EXPECT_FALSE(AnyObjectOf(name));  // the last user removed them
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST(NamedGuard, AWriterThatDiesLeavesTheGuardAbandonedNotLocked) {
    std::string name = UniqueName("dead");
    rz::SWMRG g;
    ASSERT_EQ(rz::SWMRGInitialize(&g, name.c_str()), 1);
    pid_t pid = Spawn([&] {
        rz::SWMRG c;
        if (rz::SWMRGInitialize(&c, name.c_str()) != 1) return 1;
        if (rz::SWMRGWaitToWrite(&c, kInfinite) != kWaitObject0) return 2;
        return 0;  // ends while writing
    });
    ASSERT_GT(pid, 0);
    // Waiting for the child first makes sure that the owner is really dead when the parent tries
    // to write.
    EXPECT_EQ(ExitStatus(pid), 0);
    // kWaitAbandoned still hands the guard over, so it needs SWMRGDoneWriting like a normal
    // success. The read after it gets kWaitObject0: the abandonment is reported once and does not
    // stick.
    EXPECT_EQ(rz::SWMRGWaitToWrite(&g, kInfinite), kWaitAbandoned);
    rz::SWMRGDoneWriting(&g);
    EXPECT_EQ(rz::SWMRGWaitToRead(&g, 0), kWaitObject0);
    rz::SWMRGDoneReading(&g);
    rz::SWMRGDelete(&g);
    EXPECT_FALSE(AnyObjectOf(name));  // the dead user does not keep them alive
}

TEST(SyncObjects, SemaphoreAndEventRules) {
    // The semaphore starts at 1 with a maximum of 2. The first release makes it 2, the second
    // would make it 3 and is refused without changing the count, so exactly two waits succeed and
    // the third times out.
    plat::SyncObject* s = plat::CreateSyncSemaphore(nullptr, 1, 2);
    ASSERT_NE(s, nullptr);
    int32_t previous = -1;
    EXPECT_TRUE(plat::ReleaseSyncSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(plat::ReleaseSyncSemaphore(s, 1, &previous));  // past the maximum
    EXPECT_EQ(plat::WaitForObject(s, 0), kWaitObject0);
    EXPECT_EQ(plat::WaitForObject(s, 0), kWaitObject0);
    EXPECT_EQ(plat::WaitForObject(s, 0), kWaitTimeout);
    plat::CloseSyncObject(s);

    plat::SyncObject* autoEvent = plat::CreateSyncEvent(nullptr, false, true);
    EXPECT_EQ(plat::WaitForObject(autoEvent, 0), kWaitObject0);
    EXPECT_EQ(plat::WaitForObject(autoEvent, 0), kWaitTimeout);  // reset by the wait
    plat::CloseSyncObject(autoEvent);

    plat::SyncObject* m = plat::CreateSyncMutex(nullptr);
    EXPECT_FALSE(plat::ReleaseSyncMutex(m));  // not owned
    EXPECT_EQ(plat::WaitForObject(m, 0), kWaitObject0);
    EXPECT_EQ(plat::WaitForObject(m, 0), kWaitObject0);  // recursive for its owner
    // To another thread the owned mutex is closed both ways: it can neither be taken nor released.
    std::thread other([&] {
        EXPECT_EQ(plat::WaitForObject(m, 0), kWaitTimeout);
        EXPECT_FALSE(plat::ReleaseSyncMutex(m));
    });
    other.join();
    // Two waits by the owner need two releases; the third finds the mutex free and fails.
    EXPECT_TRUE(plat::ReleaseSyncMutex(m));
    EXPECT_TRUE(plat::ReleaseSyncMutex(m));
    EXPECT_FALSE(plat::ReleaseSyncMutex(m));
    EXPECT_EQ(plat::WaitForObject(nullptr, 0), plat::kWaitFailed);
    // Waiting for the same object twice is an error, not a timeout, just like the null object
    // above.
    EXPECT_EQ(plat::WaitForBothObjects(m, m, 0), plat::kWaitFailed);
    plat::CloseSyncObject(m);
}

}  // namespace
