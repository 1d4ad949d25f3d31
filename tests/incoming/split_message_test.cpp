// Split messages: pieces of message/partial parked in their split folder
// are joined once all have arrived, in any order, duplicates passed over,
// two ids in one folder kept apart; the joined head is the outer head of
// the first piece without its content headers, followed by the split
// message's own head.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/call_state.h"
#include "common/diag.h"
#include "incoming/queue_driver.h"
#include "incoming/split_message.h"
#include "post/queue_files.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;

class SplitMessage : public ::testing::Test {
protected:
    void SetUp() override {
        // Joining logs what it made; the lines go nowhere here.
        rz::SetLogSink(rz::DiscardingSink);
        queue_ = root_ / "queue/";
        ASSERT_EQ(rz::SetUpIncomingQueue(queue_.c_str()), 0);
    }

    // Parks piece `number` of id (total given or 0) under the name stem.
    void Park(const std::string& stem, const std::string& id, int number, int total, const std::string& body) {
        char suffix[4];
        rz::SplitFolderSuffix(id.c_str(), suffix);
        std::string folder = rz::SplitFolder(suffix);
        std::filesystem::create_directories(folder);
        std::string type = "Content-Type: message/partial; id=\"" + id + "\"; number=" + std::to_string(number);
        if (total) type += "; total=" + std::to_string(total);
        rztest::WriteFileBytes(folder + stem + ".d",
                               "From sender@example.org Mon Jan  1 00:00:00 2024\n"
                               "Received: from relay.example.org\n"
                               "From: sender@example.org\n"
                               "Subject: Part " + std::to_string(number) + "\n"
                               "MIME-Version: 1.0\n" + type + "\n\n" + body);
        ASSERT_EQ(rz::WriteCommandFile((folder + stem + ".x").c_str(), "PODLEADR", "jan", false), 0);
    }

    std::string Folder(const std::string& id) {
        char suffix[4];
        rz::SplitFolderSuffix(id.c_str(), suffix);
        return rz::SplitFolder(suffix);
    }
    void Process(const std::string& id, bool* restart) {
        char suffix[4];
        rz::SplitFolderSuffix(id.c_str(), suffix);
        rz::ProcessSplitMessage(suffix, restart);
    }

    void TearDown() override { rz::SetLogSink(nullptr); }

    TempDir root_;
    std::string queue_;
};

TEST(SplitSuffix, WeightedSumOfSignedBytes) {
    // "ab": 2*97 + 3*98 = 488 = 0x01e8 -> "1e8"; a byte above 127 counts negative.
    char suffix[4];
    rz::SplitFolderSuffix("ab", suffix);
    EXPECT_STREQ(suffix, "1e8");
    rz::SplitFolderSuffix("\xff", suffix);  // 2 * -1 = 0xfffe
    EXPECT_STREQ(suffix, "ffe");
    rz::SplitFolderSuffix("", suffix);
    EXPECT_STREQ(suffix, "000");
}

TEST_F(SplitMessage, PiecesArrivingTwoThreeOneAreJoinedWhenTheFirstArrives) {
    const std::string id = "split-1@example.org";
    const std::string inner1 = "Subject: The whole\nMIME-Version: 1.0\nContent-Type: text/plain\n\nfirst part\n";
    bool restart = false;
    Park("0000000b", id, 2, 0, "second part\n");
    Process(id, &restart);
    Park("0000000c", id, 3, 3, "third part " + std::string(9000, 'x') + "\n");
    Process(id, &restart);
    EXPECT_FALSE(restart);
    EXPECT_FALSE(rztest::PathExists(queue_ + "0000000a.d"));
    Park("0000000a", id, 1, 0, inner1);
    Park("0000000d", id, 2, 0, "second part\n");  // a duplicate piece
    Process(id, &restart);
    EXPECT_TRUE(restart);
    EXPECT_EQ(rztest::ReadFileBytes(queue_ + "0000000a.d"),
              "From sender@example.org Mon Jan  1 00:00:00 2024\n"
              "Received: from relay.example.org\n"
              "From: sender@example.org\n" + inner1 +
              "second part\nthird part " + std::string(9000, 'x') + "\n");
    EXPECT_TRUE(rztest::PathExists(queue_ + "0000000a.x"));
    EXPECT_FALSE(rztest::PathExists(queue_ + "0000000a.t"));
    // Every piece is gone, the duplicate too, and with it the folder.
    EXPECT_FALSE(rztest::PathExists(Folder(id)));
}

// The first walk after a load joins a complete set and takes the pair it
// made in the same walk (here, with no post office loaded, the intake sets
// it aside out of the queue), though the queue was listed before.
TEST_F(SplitMessage, TheWalkTakesTheJoinedPairAtOnce) {
    const std::string id = "split-walk@example.org";
    Park("0000000a", id, 1, 2, "Subject: Whole\n\nfirst\n");
    Park("0000000b", id, 2, 2, "second\n");
    rz::CurrentCall()->splitCheckPending = true;
    rz::ProcessInternetIN();
    EXPECT_FALSE(rz::CurrentCall()->splitCheckPending);
    EXPECT_FALSE(rztest::PathExists(Folder(id)));
    EXPECT_FALSE(rztest::PathExists(queue_ + "0000000a.x"));
    EXPECT_FALSE(rztest::PathExists(queue_ + "0000000a.d"));
}

TEST_F(SplitMessage, AMissingPieceKeepsThePieces) {
    const std::string id = "gap@example.org";
    bool restart = false;
    Park("00000001", id, 1, 0, "Subject: s\n\none\n");
    Park("00000003", id, 3, 3, "three\n");
    Park("00000004", id, 3, 3, "three again\n");  // enough pieces, but not 1 to 3
    Process(id, &restart);
    EXPECT_FALSE(restart);
    EXPECT_FALSE(rztest::PathExists(queue_ + "00000001.d"));
    EXPECT_FALSE(rztest::PathExists(queue_ + "00000001.t"));
    EXPECT_TRUE(rztest::PathExists(Folder(id) + "00000001.d"));
    EXPECT_TRUE(rztest::PathExists(Folder(id) + "00000003.x"));
}

TEST_F(SplitMessage, TwoIdsSharingAFolderAreJoinedApart) {
    // Characters three apart carry the same weight: swapping two of them
    // gives another id with the same suffix.
    const std::string first = "one@example.org";
    std::string second = first;
    std::swap(second[0], second[3]);
    char want[4], got[4];
    rz::SplitFolderSuffix(first.c_str(), want);
    rz::SplitFolderSuffix(second.c_str(), got);
    ASSERT_STREQ(want, got);
    bool restart = false;
    Park("00000011", first, 1, 2, "Subject: a\n\nA1\n");
    Park("00000021", second, 1, 2, "Subject: b\n\nB1\n");
    Park("00000012", first, 2, 0, "A2\n");
    Process(first, &restart);
    EXPECT_TRUE(restart);
    EXPECT_NE(rztest::ReadFileBytes(queue_ + "00000011.d").find("A1\nA2\n"), std::string::npos);
    // The other id's piece keeps the folder alive.
    EXPECT_TRUE(rztest::PathExists(Folder(second) + "00000021.d"));
    Park("00000022", second, 2, 0, "B2\n");
    restart = false;
    Process(second, &restart);
    EXPECT_TRUE(restart);
    EXPECT_NE(rztest::ReadFileBytes(queue_ + "00000021.d").find("B1\nB2\n"), std::string::npos);
    EXPECT_FALSE(rztest::PathExists(Folder(second)));
}

TEST_F(SplitMessage, APieceWithoutNumberIsLeftLying) {
    const std::string id = "nonumber@example.org";
    char suffix[4];
    rz::SplitFolderSuffix(id.c_str(), suffix);
    std::string folder = rz::SplitFolder(suffix);
    std::filesystem::create_directories(folder);
    rztest::WriteFileBytes(folder + "00000031.d", "Content-Type: message/partial; id=\"" + id + "\"\n\nbody\n");
    ASSERT_EQ(rz::WriteCommandFile((folder + "00000031.x").c_str(), "PODLEADR", "", false), 0);
    EXPECT_TRUE(rz::CheckSplitMessage(suffix).empty());
    EXPECT_TRUE(rztest::PathExists(folder + "00000031.d"));
}

}  // namespace
