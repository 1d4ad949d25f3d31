// Byte-range locks: refused through a second handle of this process and
// from another process; released by unlocking or closing.
#include "platform/locks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

using namespace plat;

// Runs check in a child process; its result comes back as the exit status.
int InChild(const std::function<int()>& check) {
    pid_t pid = fork();
    if (pid == 0) _exit(check());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

class LocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir / "Kelt.LZS";
        rztest::WriteFileBytes(path, std::string(100, 'x'));
        first = Open(path.c_str(), kRdWr);
        second = Open((dir / "kelt.lzs").c_str(), kRdWr);
        ASSERT_GE(first, 0);
        ASSERT_GE(second, 0);
    }
    void TearDown() override {
        Close(first);
        Close(second);
    }
    rztest::TempDir dir;
    std::string path;
    int first = -1, second = -1;
};

TEST_F(LocksTest, SecondHandleOfSameProcessIsRefused) {
    ASSERT_EQ(LockRange(first, 10, 10), 0);
    errno = 0;
    EXPECT_EQ(LockRange(second, 15, 1), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(LockRange(second, 0, 11), -1);   // overlaps the first byte
    EXPECT_EQ(LockRange(second, 19, 5), -1);   // overlaps the last byte
    EXPECT_EQ(LockRange(second, 0, 10), 0);    // just before
    EXPECT_EQ(LockRange(second, 20, 10), 0);   // just after
    EXPECT_EQ(UnlockRange(first, 10, 10), 0);
    EXPECT_EQ(LockRange(second, 10, 10), 0);
    EXPECT_EQ(LockRange(first, 12, 1), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(LocksTest, ToEndCoversWhatTheFileGrowsTo) {
    ASSERT_EQ(LockRange(first, 50, kLockToEnd), 0);
    EXPECT_EQ(LockRange(second, 49, 1), 0);
    EXPECT_EQ(LockRange(second, 99, 1), -1);
    EXPECT_EQ(LockRange(second, 1000000, 1), -1);  // far past the current end
    EXPECT_EQ(UnlockRange(first, 50, kLockToEnd), 0);
    EXPECT_EQ(LockRange(second, 1000000, 1), 0);
}

TEST_F(LocksTest, OtherProcessIsRefusedUntilUnlocked) {
    ASSERT_EQ(LockRange(first, 0, 4), 0);
    const std::string p = path;
    auto tryLock = [p]() {
        int h = Open(p.c_str(), kRdWr);
        if (h < 0) return 10;
        int r = LockRange(h, 2, 1);
        int e = errno;
        Close(h);
        return r == 0 ? 0 : (e == EACCES ? 1 : 2);
    };
    EXPECT_EQ(InChild(tryLock), 1);
    // The child's handle is inherited across fork but refused all the same.
    EXPECT_EQ(InChild([this]() { return LockRange(second, 0, 1) == 0 ? 0 : 1; }), 1);
    ASSERT_EQ(UnlockRange(first, 0, 4), 0);
    EXPECT_EQ(InChild(tryLock), 0);
}

TEST_F(LocksTest, ClosingReleasesTheHandlesLocks) {
    ASSERT_EQ(LockRange(first, 0, kLockToEnd), 0);
    EXPECT_EQ(LockRange(second, 0, 1), -1);
    Close(first);
    first = Open(path.c_str(), kRdOnly);
    EXPECT_EQ(LockRange(second, 0, 1), 0);
}

TEST_F(LocksTest, ReadOnlyHandleCanLock) {
    int reader = Open(path.c_str(), kRdOnly);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(LockRange(reader, 0, 10), 0);
    EXPECT_EQ(LockRange(first, 5, 1), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(UnlockRange(reader, 0, 10), 0);
    EXPECT_EQ(LockRange(first, 5, 1), 0);
    EXPECT_EQ(LockRange(reader, 0, 10), -1);  // a writer's lock keeps it out
    Close(reader);
}

TEST_F(LocksTest, EmptyRangeHoldsNothing) {
    ASSERT_EQ(LockRange(first, 10, 0), 0);
    EXPECT_EQ(LockRange(second, 10, kLockToEnd), 0);
    EXPECT_EQ(UnlockRange(first, 10, 0), 0);
}

TEST_F(LocksTest, BadArguments) {
    EXPECT_EQ(LockRange(-1, 0, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(LockRange(first, -1, 1), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
