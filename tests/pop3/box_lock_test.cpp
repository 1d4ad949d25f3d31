// The account lock of a POP3 session through each of its ways out: taken,
// refused because another session holds it, and a failed file call at any
// step (the session then runs unguarded); none of them leaves a file open
// or a block taken once the lock is let go.
#include "pop3/box_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/call_state.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "support/tracking_balance.h"

namespace {

using rztest::TempDir;

// The call's queue folder, where the lock files are.
void UseQueue(const TempDir& root) {
    std::snprintf(rz::CurrentCall()->queueFolder, sizeof rz::CurrentCall()->queueFolder, "%s/", root.path().c_str());
}

TEST(AccountLock, TakenRefusedAndLetGoLeaveNothingOpen) {
    TempDir root;
    UseQueue(root);
    rztest::TrackingBalance balance;
    {
        rz::AccountLock first;
        ASSERT_EQ(rz::LockPOP3Account("jan", "pop.example.org", &first), rz::kAccountLocked);
        EXPECT_TRUE(first.held());
        EXPECT_EQ(balance.FilesHeld(), 1);
        rz::AccountLock second;
        EXPECT_EQ(rz::LockPOP3Account("jan", "pop.example.org", &second), rz::kAccountBusy);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(balance.FilesHeld(), 1);  // the refused attempt closed its handle
        rz::AccountLock other;
        EXPECT_EQ(rz::LockPOP3Account("petr", "pop.example.org", &other), rz::kAccountLocked);
        EXPECT_TRUE(other.held());
    }
    EXPECT_EQ(balance.Held(), "blocks 0, files 0");
    rz::AccountLock again;
    EXPECT_EQ(rz::LockPOP3Account("jan", "pop.example.org", &again), rz::kAccountLocked);
    EXPECT_TRUE(again.held());
}

TEST(AccountLock, AFailedFileCallAtAnyStepLeavesNothingOpenOrTaken) {
    TempDir root;
    UseQueue(root);
    rztest::NthCall counter;
    {
        rztest::TrackingBalance balance(&rztest::NthCall::Watch, &counter);
        rz::AccountLock lock;
        ASSERT_EQ(rz::LockPOP3Account("jan", "pop.example.org", &lock), rz::kAccountLocked);
    }
    ASSERT_GT(counter.calls, 0);
    for (int n = 1; n <= counter.calls; ++n) {
        rztest::NthCall fault{n, EIO};
        rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
        {
            rz::AccountLock lock;
            EXPECT_EQ(rz::LockPOP3Account("jan", "pop.example.org", &lock), rz::kAccountLocked) << fault.what;
        }
        EXPECT_EQ(balance.Held(), "blocks 0, files 0") << fault.what;
    }
}

}  // namespace
