// The queue walk and the files it passes by: D-files that no X-file names
// are removed once they are an hour old, first of all and only in a queue
// that is ready, and an X-file whose D-file reference points out of the
// queue folder stays queued as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "incoming/queue_driver.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "post/queue_files.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace {

using rztest::PathExists;
using rztest::TempDir;
using rztest::WriteFileBytes;

// A queue folder whose files carry modification times of the test's
// choosing, and a clock that the test sets relative to them.
class StaleDataFiles : public ::testing::Test {
protected:
    static constexpr time_t kWritten = 1700000000;
    void SetUp() override {
        logged.clear();
        rz::SetLogSink([](const char* text) { logged.emplace_back(text); });
    }
    void TearDown() override {
        rz::SetLogSink(nullptr);
        plat::SetClockForTest(0);
    }
    void File(const std::string& name, const std::string& text) {
        WriteFileBytes(queue_ / name, text);
        ASSERT_EQ(plat::SetFileTimes((queue_ / name).c_str(), kWritten, kWritten), 0);
    }
    bool Has(const std::string& name) { return PathExists(queue_ / name); }
    void Fill() {
        File("00000001.d", "paired");
        File("00000001.x", "XFILE\nP jan u\n");
        File("00000002.d", "orphan");
        File("0ABCDEF1.d", "named by a UUCP X-file");
        File("uucp.x", "U uucp host\nF D.ABCDEF1\nC rmail jan\n");
        File("00000004.d", "set aside");
        File("00000004.xxx", "XFILE\n");
        File("0000000a.dat", "a notification");
        File("0000000a.xq", "S a\nR b\n");
        File("notes.d", "not a queue name");
        File("00000005.D", "orphan in capitals");
        File("00000006.d", "orphan beside an empty X-file");
        File("other.x", "");
    }
    TempDir queue_;
    static std::vector<std::string> logged;
};
std::vector<std::string> StaleDataFiles::logged;

TEST_F(StaleDataFiles, OnlyUnnamedOnesOlderThanAnHourGo) {
    Fill();
    plat::SetClockForTest(kWritten + rz::kStaleDataFileAge - 5);
    EXPECT_EQ(rz::RemoveStaleDataFiles(queue_.path().c_str()), 0);
    EXPECT_TRUE(Has("00000002.d"));

    plat::SetClockForTest(kWritten + rz::kStaleDataFileAge + 5);
    EXPECT_EQ(rz::RemoveStaleDataFiles(queue_.path().c_str()), 3);
    EXPECT_FALSE(Has("00000002.d"));
    EXPECT_FALSE(Has("00000005.D"));
    EXPECT_FALSE(Has("00000006.d"));
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].find(rztest::Cz("Odstraněn datový soubor bez příkazového souboru: '")), 0u) << logged[0];
    for (const char* kept : {"00000001.d", "00000001.x", "0ABCDEF1.d", "uucp.x", "00000004.d", "00000004.xxx",
                             "0000000a.dat", "0000000a.xq", "notes.d", "other.x"})
        EXPECT_TRUE(Has(kept)) << kept;
}

TEST_F(StaleDataFiles, TheQueueWalkRemovesThemFirst) {
    File("00000002.d", "orphan");
    File("00000004.d", "set aside");
    File("00000004.xxx", "XFILE\n");
    plat::SetClockForTest(kWritten + 2 * rz::kStaleDataFileAge);
    // A queue that is not ready is not touched.
    ASSERT_EQ(rz::SetUpIncomingQueue(queue_.path().c_str()), 0);
    rz::CurrentCall()->queueReady = false;
    rz::ProcessInternetIN();
    EXPECT_TRUE(Has("00000002.d"));

    ASSERT_EQ(rz::SetUpIncomingQueue(queue_.path().c_str()), 0);
    rz::ProcessInternetIN();
    EXPECT_FALSE(Has("00000002.d"));
    EXPECT_TRUE(Has("00000004.d"));
    EXPECT_TRUE(Has("00000004.xxx"));
}


// A UUCP X-file whose data-file reference points out of the queue folder
// stays queued as it is, and the file it names is never touched.
TEST(HostileCommandFile, ReferenceOutOfTheQueueStaysQueuedUntouched) {
    TempDir root;
    std::string queue = root / "queue/";
    ASSERT_EQ(rz::SetUpIncomingQueue(queue.c_str()), 0);
    const std::string outside = "Subject: not for the queue\n\nbody\n";
    WriteFileBytes(root / "x", outside);
    WriteFileBytes(root / "queue/x", outside);
    const std::string evil = "U uucp host\nF ../x\nC rmail jan\n";
    const std::string evil2 = "U uucp host\nF D.../x\nC rmail jan\n";
    WriteFileBytes(queue + "00000001.x", evil);
    WriteFileBytes(queue + "00000002.x", evil2);
    static std::vector<std::string> logged;
    logged.clear();
    rz::SetLogSink([](const char* text) { logged.emplace_back(text); });
    rz::ProcessInternetIN();
    rz::SetLogSink(nullptr);
    EXPECT_EQ(rztest::ReadFileBytes(queue + "00000001.x"), evil);
    EXPECT_EQ(rztest::ReadFileBytes(queue + "00000002.x"), evil2);
    EXPECT_EQ(rztest::ReadFileBytes(root / "x"), outside);
    EXPECT_EQ(rztest::ReadFileBytes(root / "queue/x"), outside);
    EXPECT_FALSE(PathExists(queue + "00000001.xxx"));
    EXPECT_FALSE(PathExists(queue + "odlozeno"));
}

}  // namespace
