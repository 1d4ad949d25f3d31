// accounting_test.cpp - the accounting log: lock files, log numbers,
// appending records and the timestamp text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/call_state.h"
#include "platform/clock.h"
#include "store/accounting.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "support/tracking_balance.h"

namespace {

// Checks the accounting log by running its open, write and close calls in a temporary folder and
// reading the files they leave. SetUp points the current call's rootFolder at that folder, where
// van.log and wait.lck appear. TearDown clears it and sets the test clock back to 0, because both
// outlive a single test. The lock file exists from a successful open until the close. The last
// test counts the file calls of one good run, then repeats the run with each call failing in turn.
class AccountingTest : public ::testing::Test {
protected:
    rztest::TempDir dir;
    void SetUp() override { std::snprintf(rz::CurrentCall()->rootFolder, sizeof rz::CurrentCall()->rootFolder, "%s", dir.path().c_str()); }
    void TearDown() override {
        rz::CurrentCall()->rootFolder[0] = 0;
        plat::SetClockForTest(0);
    }
};

TEST_F(AccountingTest, CreatesTheLogAndAppendsRecordsUnderTheLock) {
    ASSERT_EQ(rz::OpenAccounting(), 1);
    EXPECT_TRUE(rztest::PathExists(dir / "wait.lck"));
    rz::AccountingWriteKeyword("NOVAK@PRAHA");
    rz::AccountingWrite("I|1|0|1.11.99 16:00:03|1234||||");
    rz::AccountingWriteKeyword("sender@example.org");
    rz::AccountingWrite("novak@example.org");
    rz::AccountingWrite("\r\n");
    rz::CloseAccounting();
    EXPECT_FALSE(rztest::PathExists(dir / "wait.lck"));

    ASSERT_EQ(rz::OpenAccounting(), 1);
    // An empty keyword still writes its separator, which is why the second line of the log begins
    // with "|".
    rz::AccountingWriteKeyword("");
    rz::AccountingWrite("second\r\n");
    rz::CloseAccounting();
    EXPECT_EQ(rztest::ReadFileBytes(dir / "van.log"),
              "NOVAK@PRAHA|I|1|0|1.11.99 16:00:03|1234||||sender@example.org|novak@example.org\r\n"
              "|second\r\n");
}

TEST_F(AccountingTest, TimestampIsDayMonthYearSince1900) {
    struct tm t = {};
    t.tm_year = 100;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    // With -1 mktime works out daylight saving itself, so the local hour set here is the hour
    // expected in the text. The year 2000 is tm_year 100 and prints as 100, and January is tm_mon
    // 0 and prints as 1.
    t.tm_isdst = -1;
    plat::SetClockForTest(mktime(&t));
    char buffer[32];
    EXPECT_STREQ(rz::AccountingTimestamp(buffer), "5.1.100 07:08:09");

    struct tm u = {};
    u.tm_year = 99;
    u.tm_mon = 10;
    u.tm_mday = 1;
    u.tm_hour = 16;
    u.tm_sec = 3;
    u.tm_isdst = -1;
    plat::SetClockForTest(mktime(&u));
    EXPECT_STREQ(rz::AccountingTimestamp(buffer), "1.11.99 16:00:03");
}

TEST_F(AccountingTest, WritesWithoutAnOpenLogAreIgnored) {
    rz::AccountingWrite("nothing");
    rz::AccountingWriteKeyword("nothing");
    EXPECT_FALSE(rztest::PathExists(dir / "van.log"));
}

TEST_F(AccountingTest, ClosingRemovesOnlyItsOwnLock) {
    // Another writer holds wait.lck: a close without an open (or a second
    // close) must not take its lock away.
    ASSERT_EQ(rz::OpenAccounting(), 1);
    rz::CloseAccounting();
    rztest::WriteFileBytes(dir / "wait.lck", "");
    rz::CloseAccounting();
    EXPECT_TRUE(rztest::PathExists(dir / "wait.lck"));
}

TEST_F(AccountingTest, AFailedFileCallAtAnyStepLeavesNothingOpenOrLocked) {
    rztest::NthCall counter;
    {
        rztest::TrackingBalance balance(&rztest::NthCall::Watch, &counter);
        ASSERT_EQ(rz::OpenAccounting(), 1);
        rz::AccountingWrite("record\r\n");
        rz::CloseAccounting();
        ASSERT_EQ(balance.Held(), "blocks 0, files 0");
    }
    // A good run must make more than two file calls, otherwise the loop below would prove little.
    ASSERT_GT(counter.calls, 2);
    for (int n = 1; n <= counter.calls; ++n) {
        rztest::NthCall fault{n, EIO};
        rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
        int opened = rz::OpenAccounting();
        // OpenAccounting returns 1 or 0, which doubles as the number of files that may be held at
        // this point.
        EXPECT_EQ(balance.FilesHeld(), opened) << fault.what;  // the log itself while it is open
        rz::AccountingWrite("record\r\n");
        rz::CloseAccounting();
        EXPECT_EQ(balance.Held(), "blocks 0, files 0") << fault.what;
        // A lock file that could not be removed stays (as another writer's
        // would); any other failure leaves none.
        bool lockKept = fault.calls >= n && fault.failed.call == plat::FileCall::Remove;
        EXPECT_EQ(rztest::PathExists(dir / "wait.lck"), lockKept) << fault.what;
        // Clears a lock that a failed Remove left behind, so the next round starts without one.
        std::remove((dir / "wait.lck").c_str());
    }
}

}  // namespace
