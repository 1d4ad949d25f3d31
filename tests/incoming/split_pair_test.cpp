// The pair a reunited split message becomes never overwrites a file of the
// queue: it takes the first piece's names when they are free, fresh names
// when one of them is taken and the piece's X-file is of the own form (its
// D-file is named after it), and waits with its pieces kept when a UUCP
// X-file's names are taken (that X-file names its D-file itself).  An
// X-file that cannot be written leaves no half pair in the queue.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/diag.h"
#include "incoming/split_message.h"
#include "post/queue_files.h"
#include "support/post_office.h"
#include "support/queue_pair_helpers.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace {

using queuetest::FileFault;
using queuetest::FilesIn;
using queuetest::Hex;
using rztest::PathExists;
using rztest::ReadFileBytes;
using rztest::WriteFileBytes;

constexpr uint32_t kId = 0x0051e7ed;
const char kId1[] = "joined@example.org";
const char kOwnX[] = "XFILE\r\nP PODLEADR jan\r\n";

std::vector<std::string> logged;

class SplitPair : public ::testing::Test {
protected:
    void SetUp() override {
        logged.clear();
        rz::SetLogSink([](const char* text) { logged.emplace_back(text); });
        rztest::MakePostOffice(root_);
        call_ = std::make_unique<rztest::CallPostOffice>(root_);
        ASSERT_EQ(call_->code(), 0);
        queue_ = root_ / "queue/";
        ASSERT_EQ(rz::SetUpIncomingQueue(queue_.c_str()), 0);
        queuetest::SetNextId(kId);
        rz::SplitFolderSuffix(kId1, suffix_);
        folder_ = rz::SplitFolder(suffix_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { rz::SetLogSink(nullptr); }

    // Piece number of 2 under dName with the X-file xName holding xText.
    void Park(const std::string& dName, const std::string& xName, const std::string& xText, int number,
              const std::string& body) {
        WriteFileBytes(folder_ + dName, "Received: from relay.example.org\nFrom: sender@example.org\n"
                                        "Content-Type: message/partial; id=\"" + std::string(kId1) +
                                            "\"; number=" + std::to_string(number) + "; total=2\n\n" + body);
        WriteFileBytes(folder_ + xName, xText);
    }
    void ParkOwnForm() {
        Park("0000000a.d", "0000000a.x", kOwnX, 1, "Subject: Whole\n\nfirst\n");
        Park("0000000b.d", "0000000b.x", kOwnX, 2, "second\n");
    }
    int Reunite() {
        std::vector<rz::SplitSet> sets = rz::CheckSplitMessage(suffix_);
        if (sets.size() != 1) return -1;
        return rz::ReuniteSplitMessage(suffix_, sets[0]);
    }
    bool Logged(const std::string& text) {
        return std::find(logged.begin(), logged.end(), text) != logged.end();
    }

    static constexpr const char* kJoined =
        "Received: from relay.example.org\nFrom: sender@example.org\nSubject: Whole\n\nfirst\nsecond\n";
    rztest::TempDir root_;
    std::unique_ptr<rztest::CallPostOffice> call_;
    std::string queue_, folder_;
    char suffix_[4];
};

TEST_F(SplitPair, ANameTakenInTheQueueGivesTheJoinedPairFreshNames) {
    for (const char* planted : {"0000000a.d", "0000000A.X"}) {
        SCOPED_TRACE(planted);
        for (const std::string& name : FilesIn(queue_)) std::filesystem::remove(queue_ + name);
        logged.clear();
        queuetest::SetNextId(kId);
        std::filesystem::create_directories(folder_);
        ParkOwnForm();
        WriteFileBytes(queue_ + planted, "planted");
        ASSERT_EQ(Reunite(), rz::kReuniteJoined);
        EXPECT_EQ(ReadFileBytes(queue_ + planted), "planted");
        std::vector<std::string> expected = {planted, Hex(kId) + ".d", Hex(kId) + ".x"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesIn(queue_), expected);
        EXPECT_EQ(ReadFileBytes(queue_ + Hex(kId) + ".d"), kJoined);
        EXPECT_EQ(ReadFileBytes(queue_ + Hex(kId) + ".x"), kOwnX);
        EXPECT_TRUE(Logged(rztest::Cz("Kompletací MIME částí byla vytvořena zásilka ") + Hex(kId) + ".d / " +
                           Hex(kId) + ".x.\n"));
        EXPECT_FALSE(PathExists(folder_));
    }
}

TEST_F(SplitPair, AUucpPieceWhoseNamesAreTakenWaitsWithItsPieces) {
    // The UUCP X-files name their D-files "0ABCDEF1.d" and "0ABCDEF2.d".
    Park("0ABCDEF1.d", "u1.x", "U uucp host\nF D.ABCDEF1\nC rmail jan\n", 1, "Subject: Whole\n\nfirst\n");
    Park("0ABCDEF2.d", "u2.x", "U uucp host\nF D.ABCDEF2\nC rmail jan\n", 2, "second\n");
    WriteFileBytes(queue_ + "0abcdef1.d", "planted");
    EXPECT_EQ(Reunite(), rz::kReuniteCannotCreate);
    EXPECT_EQ(ReadFileBytes(queue_ + "0abcdef1.d"), "planted");
    EXPECT_EQ(FilesIn(queue_), std::vector<std::string>{"0abcdef1.d"});
    EXPECT_EQ(FilesIn(folder_).size(), 4u);

    // Once the name is free, the pair takes the first piece's names.
    std::filesystem::remove(queue_ + "0abcdef1.d");
    ASSERT_EQ(Reunite(), rz::kReuniteJoined);
    EXPECT_EQ(FilesIn(queue_), (std::vector<std::string>{"0ABCDEF1.d", "u1.x"}));
    EXPECT_EQ(ReadFileBytes(queue_ + "0ABCDEF1.d"), kJoined);
    EXPECT_EQ(ReadFileBytes(queue_ + "u1.x"), "U uucp host\nF D.ABCDEF1\nC rmail jan\n");
}

TEST_F(SplitPair, AnXFileThatCannotBeWrittenLeavesNoHalfPair) {
    ParkOwnForm();
    {
        // The X-file of the joined pair, in the queue (not the piece's).
        FileFault fault(plat::FileCall::Write, "queue/0000000a.x");
        EXPECT_EQ(Reunite(), rz::kReuniteXFileNotCopied);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_TRUE(Logged(rztest::Cz("Chyba při zápisu do souboru '") + queue_ + "0000000a.x'.\n"));
    EXPECT_EQ(FilesIn(queue_), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(folder_).size(), 4u);
    // A later attempt joins them.
    ASSERT_EQ(Reunite(), rz::kReuniteJoined);
    EXPECT_EQ(ReadFileBytes(queue_ + "0000000a.d"), kJoined);
    EXPECT_EQ(ReadFileBytes(queue_ + "0000000a.x"), kOwnX);
}

}  // namespace
