// Queue pairs while they are written: both names are taken by exclusive
// creation under a fresh identifier, an identifier whose names are taken
// (in any case, or by a message of the folder's mailbox) is passed over,
// the command file stays empty and locked until the data file is complete,
// so that neither the walk nor the removal of stale files touches a pair
// being written; a failed step leaves neither file.  And what a writer
// that died leaves, a D-file beside an empty X-file, is removed once stale.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"
#include "incoming/queue_driver.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "post/queue_files.h"
#include "support/post_office.h"
#include "support/queue_pair_helpers.h"
#include "support/temp_dir.h"

namespace {

using queuetest::FileFault;
using queuetest::FilesIn;
using queuetest::Hex;
using rztest::PathExists;
using rztest::ReadFileBytes;
using rztest::WriteFileBytes;

constexpr uint32_t kId = 0x00c0ffee;

// Whether another handle can lock path now (no writer holds it).
bool Lockable(const std::string& path) {
    int h = plat::Open(path.c_str(), plat::kRdWr | plat::kBinary);
    if (h < 0) return false;
    bool locked = plat::LockRange(h, 0, plat::kLockToEnd) == 0;
    plat::Close(h);
    return locked;
}

class QueuePair : public ::testing::Test {
protected:
    void SetUp() override {
        rz::SetLogSink(rz::DiscardingSink);
        rztest::MakePostOffice(root_);
        call_ = std::make_unique<rztest::CallPostOffice>(root_);
        ASSERT_EQ(call_->code(), 0);
        queue_ = root_ / "queue/";
        ASSERT_EQ(rz::SetUpIncomingQueue(queue_.c_str()), 0);
        queuetest::SetNextId(kId);
    }
    void TearDown() override {
        plat::SetClockForTest(0);
        rz::SetLogSink(nullptr);
    }
    std::string Name(uint32_t id, const char* ending) { return Hex(id) + ending; }

    rztest::TempDir root_;
    std::unique_ptr<rztest::CallPostOffice> call_;
    std::string queue_;
};

TEST_F(QueuePair, TakenNamesArePassedOverForTheNextIdentifier) {
    struct Case {
        std::vector<std::string> planted;  // names of files already in the queue
        uint32_t expected;                 // the identifier that names the pair
    } cases[] = {
        {{}, kId},
        {{Hex(kId) + ".d"}, kId + 1},
        {{Hex(kId) + ".X"}, kId + 1},                        // taken in another case
        {{Hex(kId) + ".zas"}, kId + 1},                      // a message of the mailbox
        {{Hex(kId) + ".zan"}, kId + 1},                      // a copy being written there
        {{Hex(kId) + ".ZAN"}, kId + 1},
        {{Hex(kId) + ".d", Hex(kId + 1) + ".x"}, kId + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted.empty() ? "nothing planted" : c.planted.back());
        rztest::TempDir folder;
        queuetest::SetNextId(kId);
        for (const std::string& name : c.planted) WriteFileBytes(folder / name, "planted " + name);
        rz::QueuePairReservation pair;
        ASSERT_EQ(rz::ReserveQueuePair(folder.path().c_str(), rz::kQueuePairEndings, &pair), rz::kPairReserved);
        EXPECT_EQ(pair.id(), c.expected);
        EXPECT_EQ(pair.dataPath(), folder / Name(c.expected, ".d"));
        EXPECT_EQ(pair.commandPath(), folder / Name(c.expected, ".x"));
        for (const std::string& name : c.planted) EXPECT_EQ(ReadFileBytes(folder / name), "planted " + name);
        // Both names are held: the files exist, empty, the command file
        // locked against every reader.
        EXPECT_EQ(ReadFileBytes(pair.dataPath()), "");
        EXPECT_EQ(ReadFileBytes(pair.commandPath()), "");
        EXPECT_FALSE(Lockable(pair.commandPath()));
        ASSERT_TRUE(pair.WriteData("message\n"));
        ASSERT_TRUE(pair.Complete("XFILE\r\nP jan jan\r\n", true));
        EXPECT_EQ(ReadFileBytes(folder / Name(c.expected, ".d")), "message\n");
        EXPECT_EQ(ReadFileBytes(folder / Name(c.expected, ".x")), "XFILE\r\nP jan jan\r\n");
        EXPECT_TRUE(Lockable(folder / Name(c.expected, ".x")));
        EXPECT_EQ(FilesIn(folder.path()).size(), c.planted.size() + 2);
    }
}

// A copy that reserves the same base while the pair takes its names (its
// draft appears just as the data file is created) searched the folder
// before the pair's files were there: the pair gives the identifier up.
TEST_F(QueuePair, ACopyReservingTheIdentifierMeanwhileMakesThePairTakeTheNext) {
    struct CopyMeanwhile {
        std::string dataPath, draftPath;
        bool done = false;
        static int Watch(const plat::FileCallEvent& event, void* context) {
            auto* self = static_cast<CopyMeanwhile*>(context);
            if (event.call == plat::FileCall::Open && !self->done && event.path && self->dataPath == event.path) {
                self->done = true;
                WriteFileBytes(self->draftPath, "");
            }
            return 0;
        }
    };
    for (const rz::QueuePairEndings& endings : {rz::kQueuePairEndings, rz::kNotificationEndings}) {
        SCOPED_TRACE(endings.data);
        rztest::TempDir folder;
        queuetest::SetNextId(kId);
        CopyMeanwhile copy{folder / Name(kId, endings.data), folder / Name(kId, ".zan")};
        plat::WatchFileCalls(&CopyMeanwhile::Watch, &copy);
        rz::QueuePairReservation pair;
        int result = rz::ReserveQueuePair(folder.path().c_str(), endings, &pair);
        plat::WatchFileCalls(nullptr, nullptr);
        ASSERT_TRUE(copy.done);
        ASSERT_EQ(result, rz::kPairReserved);
        EXPECT_EQ(pair.id(), kId + 1);
        EXPECT_EQ(FilesIn(folder.path()), (std::vector<std::string>{Name(kId, ".zan"), Name(kId + 1, endings.data),
                                                                     Name(kId + 1, endings.command)}));
        pair.Discard();
    }
}

TEST_F(QueuePair, EveryIdentifierTakenGivesUpAndMakesNothing) {
    for (int i = 0; i < rz::kQueuePairAttempts; ++i) WriteFileBytes(queue_ + Name(kId + i, ".xq"), "planted");
    rz::QueuePairReservation pair;
    EXPECT_EQ(rz::ReserveQueuePair(queue_.c_str(), rz::kNotificationEndings, &pair), rz::kPairNamesTaken);
    EXPECT_FALSE(pair.reserved());
    EXPECT_EQ(FilesIn(queue_).size(), static_cast<size_t>(rz::kQueuePairAttempts));
    // The next identifier is free again.
    ASSERT_EQ(rz::ReserveQueuePair(queue_.c_str(), rz::kNotificationEndings, &pair), rz::kPairReserved);
    EXPECT_EQ(pair.id(), kId + rz::kQueuePairAttempts);
}

TEST_F(QueuePair, TheWalkAndTheStaleFileRemovalLeaveAPairBeingWrittenAlone) {
    rz::QueuePairReservation pair;
    ASSERT_EQ(rz::ReserveQueuePair(queue_.c_str(), rz::kQueuePairEndings, &pair), rz::kPairReserved);
    ASSERT_TRUE(pair.WriteData("From: a@example.org\n"));
    // However old the files look: the writer holds the command file.
    constexpr time_t kLongAgo = 1700000000;
    ASSERT_EQ(plat::SetFileTimes(pair.dataPath().c_str(), kLongAgo, kLongAgo), 0);
    ASSERT_EQ(plat::SetFileTimes(pair.commandPath().c_str(), kLongAgo, kLongAgo), 0);
    plat::SetClockForTest(kLongAgo + 2 * rz::kStaleDataFileAge);
    EXPECT_EQ(rz::RemoveStaleDataFiles(queue_.c_str()), 0);
    rz::ProcessInternetIN();
    EXPECT_EQ(ReadFileBytes(pair.dataPath()), "From: a@example.org\n");
    EXPECT_EQ(ReadFileBytes(pair.commandPath()), "");
    std::string xPath = pair.commandPath();
    ASSERT_TRUE(pair.WriteData("\nbody\n"));
    ASSERT_TRUE(pair.Complete(rz::CommandFileBytes("NEZARAZE", "jan"), false));
    EXPECT_EQ(ReadFileBytes(xPath), "XFILE\r\nP NEZARAZE jan\r\n");
    // Complete, the pair is the walk's.
    rz::ProcessInternetIN();
    EXPECT_FALSE(PathExists(xPath));
}

TEST_F(QueuePair, AFailedStepRemovesBothFiles) {
    struct Case {
        const char* what;
        plat::FileCall call;
        const char* ending;
        bool sync;
    } cases[] = {
        {"data file flushed", plat::FileCall::Sync, ".d", true},
        {"data file closed", plat::FileCall::Close, ".d", false},
        {"command file written", plat::FileCall::Write, ".x", false},
        {"command file flushed", plat::FileCall::Sync, ".x", true},
        {"command file closed", plat::FileCall::Close, ".x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            FileFault fault(c.call, c.ending);  // told of the files as they are made
            rz::QueuePairReservation pair;
            ASSERT_EQ(rz::ReserveQueuePair(queue_.c_str(), rz::kQueuePairEndings, &pair), rz::kPairReserved);
            ASSERT_TRUE(pair.WriteData("text\n"));
            EXPECT_FALSE(pair.Complete("XFILE\r\nP jan jan\r\n", c.sync));
            EXPECT_TRUE(fault.fired());
            EXPECT_FALSE(pair.reserved());
        }
        EXPECT_EQ(FilesIn(queue_), std::vector<std::string>{});
    }
    // The command file cannot be made: the data file made before goes.
    {
        FileFault fault(plat::FileCall::Open, ".x");
        rz::QueuePairReservation pair;
        EXPECT_EQ(rz::ReserveQueuePair(queue_.c_str(), rz::kQueuePairEndings, &pair), rz::kPairNotCreated);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(FilesIn(queue_), std::vector<std::string>{});
    // Given up without Complete: both go.
    {
        rz::QueuePairReservation pair;
        ASSERT_EQ(rz::ReserveQueuePair(queue_.c_str(), rz::kQueuePairEndings, &pair), rz::kPairReserved);
        ASSERT_TRUE(pair.WriteData("half"));
    }
    EXPECT_EQ(FilesIn(queue_), std::vector<std::string>{});
}

// A writer killed after it took both names leaves the D-file (complete or
// not) beside an X-file it never wrote: no walk takes such a pair, and the
// message is fetched or made again, so the pair goes once it is stale, and
// only then, and only when nobody holds the X-file.
TEST_F(QueuePair, APairWhoseWriterDiedGoesOnceStale) {
    constexpr time_t kWritten = 1700000000;
    struct Case {
        const char* what;
        const char* xText;
        time_t age;         // of both files, at the removal
        bool held;          // the X-file locked through another handle
        bool removed;
    } cases[] = {
        {"empty X-file, stale", "", rz::kStaleDataFileAge + 5, false, true},
        {"empty X-file, young", "", rz::kStaleDataFileAge - 5, false, false},
        {"empty X-file held by a writer", "", rz::kStaleDataFileAge + 5, true, false},
        {"X-file written", "XFILE\r\nP jan jan\r\n", rz::kStaleDataFileAge + 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rztest::TempDir folder;
        WriteFileBytes(folder / "0000abcd.d", "From: a@example.org\n\nhalf a mess");
        WriteFileBytes(folder / "0000abcd.x", c.xText);
        WriteFileBytes(folder / "lonely.x", "");  // names nothing: left as it is
        for (const char* name : {"0000abcd.d", "0000abcd.x", "lonely.x"})
            ASSERT_EQ(plat::SetFileTimes((folder / name).c_str(), kWritten, kWritten), 0);
        int holder = -1;
        if (c.held) {
            holder = plat::Open((folder / "0000abcd.x").c_str(), plat::kRdWr | plat::kBinary);
            ASSERT_EQ(plat::LockRange(holder, 0, plat::kLockToEnd), 0);
        }
        plat::SetClockForTest(kWritten + c.age);
        EXPECT_EQ(rz::RemoveStaleDataFiles(folder.path().c_str()), c.removed ? 1 : 0);
        if (holder >= 0) plat::Close(holder);
        EXPECT_EQ(PathExists(folder / "0000abcd.d"), !c.removed);
        EXPECT_EQ(PathExists(folder / "0000abcd.x"), !c.removed);
        EXPECT_TRUE(PathExists(folder / "lonely.x"));
    }
}

}  // namespace
