// change_log_test.cpp - the mailbox change log: counter and ring, a foreign
// ring file, a counter locked by another program, and several processes
// recording at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/locks.h"
#include "store/change_log.h"
#include "store/record_layout.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "support/tracking_balance.h"

namespace {

// One ring entry of 16 bytes in decoded form: three 32-bit fields at offsets 0, 4 and 8, then two
// 16-bit ones at 12 and 14.
struct Record {
    uint32_t id, time, message;
    uint16_t change, reserved;
};

// Decodes whole 16-byte records in file order and drops an incomplete one at the end: 600 bytes
// would give 37 records and leave 8 bytes unread.
std::vector<Record> Ring(const std::string& bytes) {
    std::vector<Record> v;
    for (size_t i = 0; i + 16 <= bytes.size(); i += 16) {
        auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + i);
        v.push_back({rz::GetU32(p), rz::GetU32(p + 4), rz::GetU32(p + 8), rz::GetU16(p + 12), rz::GetU16(p + 14)});
    }
    return v;
}

// Reads the last id given out from the first four bytes of changes.loc. A file shorter than that
// gives 0xFFFFFFFF, which no test expects, so it shows up as a failed comparison.
uint32_t Counter(const rztest::TempDir& dir) {
    std::string s = rztest::ReadFileBytes(dir / "changes.loc");
    return s.size() >= 4 ? rz::GetU32(reinterpret_cast<const uint8_t*>(s.data())) : 0xFFFFFFFF;
}

TEST(ChangeLogTest, FirstChangeCreatesBothFiles) {
    rztest::TempDir dir;
    // The logger has to put the separator in by itself here; the other tests pass the folder with
    // its slash.
    std::string folder = dir.path().substr(0, dir.path().size() - 1);  // no trailing slash
    uint32_t id = 0;
    ASSERT_EQ(rz::LogMailboxChange(folder.c_str(), 0x1234ABCD, 3, &id), rz::kChangeLogOk);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(Counter(dir), 1u);
    auto ring = Ring(rztest::ReadFileBytes(dir / "changes.cha"));
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].id, 1u);
    EXPECT_EQ(ring[0].message, 0x1234ABCDu);
    EXPECT_EQ(ring[0].change, 3);
    EXPECT_EQ(ring[0].reserved, 0);
    EXPECT_NE(ring[0].time, 0u);
}

// 33 changes go into 32 places of 16 bytes, 512 in all. Id 1 falls out and the rest move up, so
// place 0 holds id 2 and place 31 holds id 33, while the counter goes on to 33.
TEST(ChangeLogTest, RingKeepsTheLast32) {
    rztest::TempDir dir;
    for (uint32_t i = 1; i <= 33; ++i) {
        uint32_t id = 0;
        ASSERT_EQ(rz::LogMailboxChange(dir.path().c_str(), 100 + i, 1, &id), rz::kChangeLogOk);
        ASSERT_EQ(id, i);
    }
    std::string bytes = rztest::ReadFileBytes(dir / "changes.cha");
    ASSERT_EQ(bytes.size(), 512u);
    auto ring = Ring(bytes);
    for (size_t i = 0; i < ring.size(); ++i) {
        EXPECT_EQ(ring[i].id, i + 2);
        EXPECT_EQ(ring[i].message, 100 + i + 2);
    }
    EXPECT_EQ(Counter(dir), 33u);
}

TEST(ChangeLogTest, ForeignRingOf600BytesKeepsItsTail) {
    rztest::TempDir dir;
    std::string foreign;
    // Neighbouring bytes differ, so a tail taken from a wrong offset does not match.
    for (int i = 0; i < 600; ++i) foreign += static_cast<char>(i * 7);
    rztest::WriteFileBytes(dir / "changes.cha", foreign);
    std::string counter(4, '\0');
    // The next id follows the counter file, not the ring's content: 77 gives 78.
    rz::PutU32(reinterpret_cast<uint8_t*>(counter.data()), 77);
    rztest::WriteFileBytes(dir / "changes.loc", counter);

    uint32_t id = 0;
    ASSERT_EQ(rz::LogMailboxChange(dir.path().c_str(), 5, 2, &id), rz::kChangeLogOk);
    EXPECT_EQ(id, 78u);
    std::string after = rztest::ReadFileBytes(dir / "changes.cha");
    ASSERT_EQ(after.size(), 600u);
    // The last 512 bytes were taken, the oldest record of them dropped.
    EXPECT_EQ(after.substr(0, 496), foreign.substr(88 + 16, 496));
    EXPECT_EQ(Ring(after.substr(496, 16))[0].id, 78u);
    // The file is not shortened, so its old bytes from 512 to 599 stay.
    EXPECT_EQ(after.substr(512), foreign.substr(512));
    EXPECT_EQ(Counter(dir), 78u);
}

TEST(ChangeLogTest, LockedCounterGivesCode4AndTouchesNothing) {
    rztest::TempDir dir;
    ASSERT_EQ(rz::LogMailboxChange(dir.path().c_str(), 1, 1, nullptr), rz::kChangeLogOk);
    std::string ringBefore = rztest::ReadFileBytes(dir / "changes.cha");
    int other = plat::Open((dir / "changes.loc").c_str(), plat::kRdWr);
    ASSERT_GE(other, 0);
    // The lock is taken through a second handle of this same process, so the test relies on such
    // locks shutting out other handles and not just other processes.
    ASSERT_EQ(plat::LockRange(other, 0, plat::kLockToEnd), 0);
    uint32_t id = 99;
    EXPECT_EQ(rz::LogMailboxChange(dir.path().c_str(), 2, 1, &id), rz::kChangeLogCannotLockCounter);
    // On failure the caller's id is left as it was; 99 would otherwise have been overwritten.
    EXPECT_EQ(id, 99u);
    // Closing the handle also gives up the lock before the files are compared.
    plat::Close(other);
    EXPECT_EQ(Counter(dir), 1u);
    EXPECT_EQ(rztest::ReadFileBytes(dir / "changes.cha"), ringBefore);
}

TEST(ChangeLogTest, UnwritableRingLeavesTheCounter) {
    rztest::TempDir dir;
    ASSERT_EQ(rz::LogMailboxChange(dir.path().c_str(), 1, 1, nullptr), rz::kChangeLogOk);
    ASSERT_EQ(plat::Remove((dir / "changes.cha").c_str()), 0);
    ASSERT_EQ(plat::MakeFolder((dir / "changes.cha").c_str()), 0);  // cannot be opened as a file
    EXPECT_EQ(rz::LogMailboxChange(dir.path().c_str(), 2, 1, nullptr), rz::kChangeLogCannotOpenRing);
    // The counter moves on only if the ring can be opened. Otherwise id 2 would be used up with no
    // record to show for it.
    EXPECT_EQ(Counter(dir), 1u);
    EXPECT_EQ(rz::LogMailboxChange((dir / "missing/folder").c_str(), 2, 1, nullptr),
              rz::kChangeLogCannotCreateCounter);
}

// A change that any one file call fails (of the counter or of the ring,
// each new or already there) leaves no file open, whichever way it ends.
TEST(ChangeLogTest, AFailedFileCallLeavesNoFileOpen) {
    for (bool existing : {false, true}) {
        for (int n = 1;; ++n) {
            rztest::TempDir dir;
            if (existing) ASSERT_EQ(rz::LogMailboxChange(dir.path().c_str(), 1, 3, nullptr), rz::kChangeLogOk);
            rztest::NthCall fault{n, EIO};
            rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
            rz::LogMailboxChange(dir.path().c_str(), 2, 3, nullptr);
            EXPECT_EQ(balance.FilesHeld(), 0) << existing << " " << fault.what;
            if (fault.calls < n) break;
        }
    }
}

// Six processes record 40 changes each and report every code and id through a pipe of their own.
// The parent then checks that the ids form one unbroken run and that the ring agrees with its end.
TEST(ChangeLogTest, ConcurrentProcessesGetConsecutiveIds) {
    // In the empty folder the processes also race to create the two files; with an existing log
    // they race only to update them, and base is 1.
    for (bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "empty folder" : "existing log");
        rztest::TempDir dir;
        uint32_t base = 0;
        if (!fresh) {
            ASSERT_EQ(rz::LogMailboxChange(dir.path().c_str(), 0xFFFF, 9, &base), 0);
        }
        constexpr int kProcesses = 6, kEach = 40;
        int pipes[kProcesses][2];
        int gate[2];  // closed by the parent once every child is waiting
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            ASSERT_EQ(pipe(pipes[p]), 0);
            pid_t pid = fork();
            if (pid == 0) {
                close(pipes[p][0]);
                close(gate[1]);
                char c;
                // Blocks until the last write end of the gate is closed, and then returns 0 for
                // end of file. This is why each child first closes its own copy of gate[1];
                // otherwise it would wait for itself.
                if (read(gate[0], &c, 1) != 0) _exit(3);
                // Forked children inherit the same random state, so without a seed of their own
                // they would all draw the same sequence.
                srand(static_cast<unsigned>(getpid()));
                for (int i = 0; i < kEach; ++i) {
                    uint32_t id = 0;
                    // The message is unique across processes: process 2, round 5 gives 0x20005.
                    // The ring check below depends on that.
                    int code = rz::LogMailboxChange(dir.path().c_str(), (p << 16) | i, 1, &id);
                    uint32_t out[2] = {static_cast<uint32_t>(code), id};
                    if (write(pipes[p][1], out, sizeof out) != sizeof out) _exit(2);
                }
                // Leaves without running destructors, so the child's copy of dir is not destroyed
                // while other processes still use the folder.
                _exit(0);
            }
            // The parent's copy must go, or the read loop below would never see end of file.
            // Closing it before the next fork also keeps later children from inheriting it.
            close(pipes[p][1]);
            children.push_back(pid);
        }
        close(gate[0]);
        // This closes the last write end and lets all children go at once.
        close(gate[1]);
        // A multiset keeps an id given out twice, so that the run of ids below goes wrong instead
        // of hiding it.
        std::multiset<uint32_t> ids;
        for (int p = 0; p < kProcesses; ++p) {
            uint32_t in[2];
            while (read(pipes[p][0], in, sizeof in) == sizeof in) {
                EXPECT_EQ(in[0], 0u);
                ids.insert(in[1]);
            }
            close(pipes[p][0]);
        }
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_EQ(ids.size(), static_cast<size_t>(kProcesses * kEach));
        uint32_t expect = base + 1;
        // The ids come out sorted, so a gap or a repeat breaks the count. The run is 1 to 240 in
        // the empty folder and 2 to 241 after an existing entry.
        for (uint32_t id : ids) EXPECT_EQ(id, expect++);
        uint32_t total = base + kProcesses * kEach;
        EXPECT_EQ(Counter(dir), total);
        auto ring = Ring(rztest::ReadFileBytes(dir / "changes.cha"));
        ASSERT_EQ(ring.size(), 32u);
        std::set<uint32_t> messages;
        for (size_t i = 0; i < ring.size(); ++i) {
            // With a total of 240 the ring must hold ids 209 to 240 in ascending order, though
            // different processes wrote them.
            EXPECT_EQ(ring[i].id, total - 31 + i);
            messages.insert(ring[i].message);
        }
        // 32 different messages show that no process overwrote a record or stored another's twice.
        EXPECT_EQ(messages.size(), 32u);
    }
}

}  // namespace
