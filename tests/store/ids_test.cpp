// Message identifiers from kelt.lzs: the next value, a new counter, a
// counter held locked by another process, and many processes drawing at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/text.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "store/ids.h"
#include "store_fixture.h"
#include "support/file_faults.h"
#include "support/tracking_balance.h"

namespace {

using rztest::ReadFileBytes;
using rztest::TempDir;
using rztest::WriteFileBytes;

// Gives each test a fresh post office whose counter file does not exist yet. Tests that need a
// certain state write the file themselves before calling GetID.
class Ids : public ::testing::Test {
protected:
    void SetUp() override {
        storetest::WriteConfig(dir.path(), storetest::BasicSetup(dir.path()));
        call = std::make_unique<storetest::CallConfig>(dir.path());
        ASSERT_EQ(0, call->code());
        // The file name is appended directly, so the folder must end with a separator.
        counter = std::string(rz::PostOfficeFolder()) + rz::kIdCounterFile;
        rz::MakeFolders(rz::PostOfficeFolder());
    }
    // Reads the counter as it lies on disk, four bytes in the machine's own order. It holds the
    // identifier handed out last, not the next one.
    uint32_t Stored() {
        std::string b = ReadFileBytes(counter);
        EXPECT_EQ(4u, b.size());
        uint32_t v = 0;
        std::memcpy(&v, b.data(), 4);
        return v;
    }
    TempDir dir;
    std::unique_ptr<storetest::CallConfig> call;
    std::string counter;
};

TEST_F(Ids, NextValueAndNewCounter) {
    rz::BrokenDownTime now;
    // The clock is read before and after the draw, because the second may change in between; the
    // new identifier has to lie within the two.
    uint32_t before = rz::GetNow(&now);
    storetest::LogCapture log(0x4);
    uint32_t first = rz::GetID();
    char line[64];
    std::snprintf(line, sizeof line, "GetID nove %x\n", first);
    EXPECT_TRUE(log.Contains(line));
    uint32_t after = rz::GetNow(&now);
    EXPECT_GE(first, before);   // the packed creation time
    EXPECT_LE(first, after);
    EXPECT_EQ(first, Stored());
    // The second draw comes from the counter and not the clock, so it is exactly one higher.
    EXPECT_EQ(first + 1, rz::GetID());

    // The explicit length keeps the zero bytes. Low byte first this is 0x1F, so the next
    // identifier is 0x20.
    WriteFileBytes(counter, std::string("\x1f\0\0\0", 4));
    EXPECT_EQ(0x20u, rz::GetID());
    EXPECT_EQ(0x20u, Stored());
}

// An identifier drawn while any one file call fails (of a counter that is
// there, or of one being created) leaves no file open.
TEST_F(Ids, AFailedFileCallLeavesNoFileOpen) {
    for (bool existing : {false, true}) {
        for (int n = 1;; ++n) {
            if (existing)
                WriteFileBytes(counter, std::string("\x1f\0\0\0", 4));
            else
                std::remove(counter.c_str());
            rztest::NthCall fault{n, EIO};
            rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
            rz::GetID();
            EXPECT_EQ(balance.FilesHeld(), 0) << existing << " " << fault.what;
            if (fault.calls < n) break;
        }
    }
}

TEST_F(Ids, LockedCounterGivesATimeBasedId) {
    WriteFileBytes(counter, std::string("\x1f\0\0\0", 4));
    // ready tells the parent that the lock is held, done tells the child to let go. Without the
    // first, GetID could run before the lock exists.
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t child = fork();
    if (child == 0) {
        int h = plat::Open(counter.c_str(), plat::kRdWr | plat::kBinary);
        char c = plat::LockRange(h, 0, plat::kLockToEnd) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        // Leaves without running destructors or exit handlers, so the child does not clean up the
        // folder the parent is still using. Its exit also releases the lock.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    // An n means the child did not get the lock, and the rest of the test would prove nothing.
    ASSERT_EQ('y', c);
    rz::BrokenDownTime now;
    uint32_t packed = rz::GetNow(&now);
    storetest::LogCapture log(0x4);
    uint32_t id = rz::GetID();
    (void)!write(done[1], "x", 1);
    char line[64];
    std::snprintf(line, sizeof line, "GetID pouzit cas %x\n", id);
    EXPECT_TRUE(log.Contains(line));
    int status;
    waitpid(child, &status, 0);
    // The low 10 bits hold a value below 1000, and 0x20 would mean that the locked counter had
    // been used after all.
    EXPECT_LT(id & 0x3FF, 1000u);
    EXPECT_NE(0x20u, id);
    // The upper 22 bits are the low 22 bits of the packed date-time.
    uint32_t later = rz::GetNow(&now);
    // Packed time 0x12345678 keeps 0x345678 in its low 22 bits, so the identifier lies between
    // 0xD159E000 and 0xD159E3E7. Both clock readings are accepted, as the time may move on during
    // the call.
    EXPECT_TRUE((id >> 10) == (packed & 0x3FFFFF) || (id >> 10) == (later & 0x3FFFFF)) << std::hex << id;
    // The fallback leaves the counter as it was.
    EXPECT_EQ(0x1Fu, Stored());
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(Ids, CounterThatCannotBeCreatedGivesTimeBasedIds) {
    rz::PostOfficeConfig copy = *rz::CurrentCall()->config;
    std::snprintf(rz::WinPathBuffer(rz::WinPath::PostOffice, &copy), rz::poc::kFolderPathSize, "%s",
                  (dir / "missing/").c_str());
    storetest::LogCapture log(0x4);
    uint32_t id = rz::GetID(&copy);
    char line[64];
    std::snprintf(line, sizeof line, "GetID pouzit cas %x\n", id);
    EXPECT_TRUE(log.Contains(line));
    EXPECT_FALSE(log.Contains("GetID nove"));
    EXPECT_FALSE(rz::FileExists((dir / "missing/kelt.lzs").c_str()));
}

TEST_F(Ids, ProcessesFindingTheCounterMissingDrawDistinctIds) {
    constexpr int kProcesses = 8;
    constexpr int kEach = 40;
    int go[2];
    // A starting gate: the children block in read until the last write end is closed. Each child
    // therefore closes its own inherited copy first, otherwise it would wait for itself forever.
    ASSERT_EQ(0, pipe(go));
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            (void)!read(go[0], &c, 1);   // all start together when the pipe closes
            // Forked children inherit the same rand state; seeding with the process number gives
            // them different sequences.
            std::srand(static_cast<unsigned>(getpid()));
            std::vector<uint32_t> ids;
            for (int i = 0; i < kEach; ++i) ids.push_back(rz::GetID());
            // Memory is not shared after fork, so each child hands its identifiers back in a file
            // of its own.
            FILE* f = std::fopen((dir / ("new." + std::to_string(p))).c_str(), "wb");
            std::fwrite(ids.data(), 4, ids.size(), f);
            std::fclose(f);
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        // Waiting for all children first makes sure their files are complete before they are read.
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<uint32_t> all;
    for (int p = 0; p < kProcesses; ++p) {
        std::string b = ReadFileBytes(dir / ("new." + std::to_string(p)));
        ASSERT_EQ(4u * kEach, b.size());
        std::vector<uint32_t> ids(kEach);
        std::memcpy(ids.data(), b.data(), b.size());
        all.insert(ids.begin(), ids.end());
    }
    // Duplicates collapse in the set, so all 8 * 40 = 320 identifiers must still be there. Whether
    // they are consecutive is not checked here.
    EXPECT_EQ(static_cast<size_t>(kProcesses * kEach), all.size());
}

TEST_F(Ids, ManyProcessesDrawDistinctConsecutiveIds) {
    // Low byte first this is 0x10000000, so the first identifier drawn is 0x10000001.
    WriteFileBytes(counter, std::string("\0\0\0\x10", 4));
    const uint32_t start = 0x10000000;
    constexpr int kProcesses = 8;
    constexpr int kEach = 600;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            std::srand(static_cast<unsigned>(getpid()));
            std::vector<uint32_t> ids;
            for (int i = 0; i < kEach; ++i) ids.push_back(rz::GetID());
            FILE* f = std::fopen((dir / ("ids." + std::to_string(p))).c_str(), "wb");
            std::fwrite(ids.data(), 4, ids.size(), f);
            std::fclose(f);
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<uint32_t> all;
    for (int p = 0; p < kProcesses; ++p) {
        std::string b = ReadFileBytes(dir / ("ids." + std::to_string(p)));
        ASSERT_EQ(4u * kEach, b.size());
        std::vector<uint32_t> ids(kEach);
        std::memcpy(ids.data(), b.data(), b.size());
        // Within one process each identifier must be no lower than the one before, even while the
        // others draw in between.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(all.end(), ids.begin(), ids.end());
    }
    std::sort(all.begin(), all.end());
    // Once sorted, the identifiers must form one unbroken run. A duplicate, a gap or a single
    // time-based value would break it.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(start + 1 + i, all[i]) << i;
    // 8 * 600 = 4800 draws leave 0x100012C0 in the file.
    EXPECT_EQ(start + kProcesses * kEach, Stored());
}

}  // namespace

// A counter without its four bytes (created, its creator gone before
// writing it) is waited for a while, then started anew with the creation
// time, never read as zero: a second program finding it so would otherwise
// hand out 1, 2, ... a second time.
TEST_F(Ids, CounterLeftEmptyIsStartedAnew) {
    WriteFileBytes(counter, std::string());
    rz::BrokenDownTime now;
    uint32_t before = rz::GetNow(&now);
    uint32_t first = rz::GetID();
    uint32_t after = rz::GetNow(&now);
    // Had the empty file been read as zero, the identifier would be 1, far below the time taken
    // before the call.
    EXPECT_GE(first, before);
    EXPECT_LE(first, after);
    EXPECT_EQ(first, Stored());
    // The new counter was really stored, so the next draw continues from it.
    EXPECT_EQ(first + 1, rz::GetID());
}
