// Notification pairs and the names they take: a notification never
// overwrites a file of the queue, whatever already has the name its
// identifier gives, and takes the next identifier instead (its Message-ID
// follows the name); a notification whose writing fails leaves neither of
// its files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "post/notification.h"
#include "post/queue_files.h"
#include "support/post_office.h"
#include "support/queue_pair_helpers.h"
#include "support/temp_dir.h"

namespace {

using queuetest::FileFault;
using queuetest::FilesIn;
using queuetest::Hex;
using rztest::ReadFileBytes;
using rztest::WriteFileBytes;

// The hex digits include letters, so the file name and the upper-case Message-ID can be told
// apart; the identifier after this one is 0x0badcaff.
constexpr uint32_t kId = 0x0badcafe;

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class NotificationPair : public ::testing::Test {
protected:
    void SetUp() override {
        rztest::MakePostOffice(root_);
        call_ = std::make_unique<rztest::CallPostOffice>(root_);
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without a
        // loaded post office.
        ASSERT_EQ(call_->code(), 0);
        queue_ = root_ / "queue/";
        std::filesystem::create_directories(queue_);
        // Fixes the identifier that the next notification tries first, so the tests can foresee
        // its file names.
        queuetest::SetNextId(kId);
    }
    int Queue() {
        return rz::QueueNotification(queue_.c_str(), "mailer", "jan@example.net", rz::kDeliveryNotification,
                                     {"Your message", "was delivered to:"});
    }
    rztest::TempDir root_;
    std::unique_ptr<rztest::CallPostOffice> call_;
    std::string queue_;
};

TEST_F(NotificationPair, AFileWithTheNameIsNeverOverwritten) {
    for (const char* ending : {".dat", ".xq", ".DAT", ".zas"}) {
        SCOPED_TRACE(ending);
        // Clears the planted file and the pair of the round before, which would otherwise turn up
        // in the exact listing below.
        for (const std::string& name : FilesIn(queue_)) std::filesystem::remove(queue_ + name);
        // The round before moved the sequence on; it is set back so that the planted name is met
        // again.
        queuetest::SetNextId(kId);
        std::string planted = Hex(kId) + ending;
        WriteFileBytes(queue_ + planted, "planted");
        ASSERT_EQ(Queue(), rz::kNotificationQueued);
        EXPECT_EQ(ReadFileBytes(queue_ + planted), "planted");
        std::string next = Hex(kId + 1);
        std::vector<std::string> expected = {planted, next + ".dat", next + ".xq"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesIn(queue_), expected);
        std::string text = ReadFileBytes(queue_ + next + ".dat");
        // The planted name belongs to the identifier ending in cafe, so the Message-ID has to show
        // the one ending in CAFF. The leading line break ties the match to the start of a line.
        EXPECT_NE(text.find("\nMessage-ID: <" + Upper(next) + "@RODED>\nFrom: mailer\nTo: jan@example.net\n"
                            "Subject: Delivery Notification\n\nYour message\nwas delivered to:\n"),
                  std::string::npos)
            << text;
        std::string envelope = ReadFileBytes(queue_ + next + ".xq");
        // Searching backwards from position 0 is a starts-with test; the time after TS varies and
        // is not compared.
        EXPECT_EQ(envelope.rfind("S mailer\nR jan@example.net\nTS ", 0), 0u) << envelope;
    }
}

TEST_F(NotificationPair, AFailedWriteLeavesNeitherFile) {
    struct Case {
        const char* what;
        plat::FileCall call;
        const char* ending;
    } cases[] = {
        {"message file written", plat::FileCall::Write, ".dat"},
        {"message file closed", plat::FileCall::Close, ".dat"},
        {"envelope created", plat::FileCall::Open, ".xq"},
        {"envelope written", plat::FileCall::Write, ".xq"},
        {"envelope closed", plat::FileCall::Close, ".xq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            FileFault fault(c.call, c.ending);
            EXPECT_EQ(Queue(), rz::kNotificationNotQueued);
            // Ties the refusal to the planted fault, so a failure from some other cause does not
            // pass for it.
            EXPECT_TRUE(fault.fired());
        }
        // The next case relies on this too, since nothing clears the folder between cases.
        EXPECT_EQ(FilesIn(queue_), std::vector<std::string>{});
    }
}

}  // namespace
