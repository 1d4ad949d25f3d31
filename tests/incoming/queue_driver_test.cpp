// The queue walk's handling of one pair through each of its ways out: an
// empty X-file, one that names no D-file, one whose D-file is missing or a
// folder, one that names nobody, and one handed to the intake; and the same
// queue under a failing file system, every file call of the walk failing in
// turn, after which the walk has closed every file it opened and given back
// every block it took.
#include "incoming/queue_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "post/queue_files.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "support/tracking_balance.h"

namespace {

using rztest::PathExists;
using rztest::TempDir;
using rztest::WriteFileBytes;

const char kMessage[] = "From: a@example.net\r\nTo: b@example.org\r\nSubject: s\r\n\r\nbody\r\n";

// One pair for each way out of the walk's step for a pair.
void FillQueue(const std::string& queue) {
    std::filesystem::remove_all(queue);
    ASSERT_EQ(rz::SetUpIncomingQueue(queue.c_str()), 0);
    WriteFileBytes(queue + "00000001.x", "");                      // empty: still being written
    WriteFileBytes(queue + "00000002.x", "C rmail a\n");           // names no D-file
    WriteFileBytes(queue + "00000003.x", "XFILE\nP NEZARAZE x\n");  // its D-file is missing
    WriteFileBytes(queue + "00000004.x", "XFILE\n");               // names nobody
    WriteFileBytes(queue + "00000004.d", kMessage);
    WriteFileBytes(queue + "00000005.x", "XFILE\nP NEZARAZE x\n");  // its D-file is a folder
    std::filesystem::create_directory(queue + "00000005.d");
    WriteFileBytes(queue + "00000006.x", "XFILE\nP NEZARAZE x\n");  // for the intake
    WriteFileBytes(queue + "00000006.d", kMessage);
}

TEST(QueueDriver, EachWayOutOfAPairLeavesItsFilesClosed) {
    TempDir root;
    std::string queue = root / "queue/";
    ASSERT_NO_FATAL_FAILURE(FillQueue(queue));
    rztest::TrackingBalance balance;
    rz::ProcessInternetIN();
    EXPECT_EQ(balance.FilesHeld(), 0);
    // Waiting and unreadable pairs stay as they are; those that cannot be
    // delivered as they are set aside.
    EXPECT_TRUE(PathExists(queue + "00000001.x"));
    EXPECT_TRUE(PathExists(queue + "00000002.x"));
    EXPECT_TRUE(PathExists(queue + "00000003.xxx"));
    EXPECT_TRUE(PathExists(queue + "00000004.xxx"));
    EXPECT_TRUE(PathExists(queue + "00000005.xxx"));
    EXPECT_FALSE(PathExists(queue + "00000003.x"));
    EXPECT_FALSE(PathExists(queue + "00000004.x"));
    EXPECT_FALSE(PathExists(queue + "00000005.x"));
}

TEST(QueueDriver, AFailedFileCallAtAnyStepLeavesNothingOpenOrTaken) {
    TempDir root;
    std::string queue = root / "queue/";
    ASSERT_NO_FATAL_FAILURE(FillQueue(queue));
    rztest::NthCall counter;
    {
        rztest::TrackingBalance balance(&rztest::NthCall::Watch, &counter);
        rz::ProcessInternetIN();
        ASSERT_EQ(balance.Held(), "blocks 0, files 0");
    }
    ASSERT_GT(counter.calls, 20);
    for (int error : {EIO, ENOSPC}) {
        for (int n = 1; n <= counter.calls; ++n) {
            ASSERT_NO_FATAL_FAILURE(FillQueue(queue));
            rztest::NthCall fault{n, error};
            rztest::TrackingBalance balance(&rztest::NthCall::Watch, &fault);
            rz::ProcessInternetIN();
            EXPECT_EQ(balance.Held(), "blocks 0, files 0") << "call " << n << " failing with " << error << ": "
                                                           << fault.what;
            if (HasFailure()) return;
        }
    }
}

}  // namespace
