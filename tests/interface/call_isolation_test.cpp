// Two calls in a row: each works on a context of its own, so that a call
// finds nothing of the one before it (its host window, folders,
// configuration, lock error, the split check of its queue), successful or
// failed, on the same or another post office; only the settings that live
// between calls carry over (the size limit, the days to live, the
// interruption flag, the queue folder and SystemFolder the last calls left).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "incoming/split_message.h"
#include "rivezode.h"
#include "store/store_file.h"
#include "support/admin_post_office.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;
namespace fs = std::filesystem;

const char kLetter[] =
    "From: Alice <alice@example.net>\r\n"
    "To: jan.novak@example.org\r\n"
    "Subject: Hello\r\n"
    "\r\n"
    "Body text.\r\n";

// A post office made by the administration calls, with the box JNOVAK and
// the incoming queue of local user QUEUE.
struct Office {
    explicit Office(const TempDir& root, const std::string& name) {
        sys = root / (name + "/");
        rztest::CreateAdminPostOffice(sys, {{"jnovak", "jan.novak"}});
        queue = sys + "po/QUEUE/";
        fs::create_directories(queue);
    }
    void Queue(const std::string& stem, const std::string& message) const {
        rztest::WriteFileBytes(queue + stem + ".d", message);
        rztest::WriteFileBytes(queue + stem + ".x", "XFILE\r\nP PODLEADR account\r\n");
    }
    size_t Copies() const {
        std::string box = sys + "po/JNOVAK/";
        if (!fs::exists(box)) return 0;
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(box))
            if (e.path().extension() == ".zas") ++n;
        return n;
    }
    std::string sys, queue;
};

// The entry point that processes the queue of local user QUEUE.
int32_t Process(const std::string& sys, rztest::RecordingHost* host) {
    uint32_t count = 0, size = 0;
    return RiveZodePOP3ReceiveMessages(sys.c_str(), "QUEUE", nullptr, nullptr, nullptr, 0, 0, &count, &size,
                                       &host->window, nullptr, host->message);
}

// The calls of the table end in different ways; after each, the call it was
// made from (this test's) holds nothing of it, and a status text reported
// there reaches none of its host windows.
TEST(CallIsolation, NothingOfACallOutlivesItWhateverItsEnd) {
    TempDir root;
    Office office(root, "a");
    TempDir empty;  // no configuration: the call fails to load one
    struct Case {
        const char* name;
        std::string sys;
        int32_t result;
    } cases[] = {
        {"processes its queue", office.sys, 0},
        {"cannot read its configuration", empty.path(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rztest::RecordingHost host;
        ASSERT_EQ(Process(c.sys, &host), c.result);
        host.texts.clear();
        rz::ReportStatus("%s", "after the call");
        EXPECT_TRUE(host.texts.empty());
        EXPECT_STREQ(rz::RootFolder(), "");
        EXPECT_STREQ(rz::InternetQueueFolder(), "");
        EXPECT_FALSE(rz::InternetQueueReady());
        EXPECT_EQ(rz::CallConfig(), nullptr);
        EXPECT_EQ(rz::CallInternetConfig(), nullptr);
        EXPECT_EQ(rz::LastLockError(), 0);
        EXPECT_EQ(rz::CurrentCall()->connStatusPrefix, 1);
    }
    // What the successful call left for the listing entry points is still
    // there: the failed one decided no queue.
    EXPECT_EQ(std::string(rz::LastQueueFolder()), office.queue);
}

// The first walk of every call checks the split folders of its queue, so a
// complete set that a process killed while joining it left behind is
// delivered by the next call, not only after the library is loaded again.
TEST(CallIsolation, EveryCallJoinsTheCompleteSetsItsQueueHolds) {
    TempDir root;
    Office office(root, "a");
    rztest::RecordingHost host;
    ASSERT_EQ(Process(office.sys, &host), 0);  // the first walk of this load
    const std::string id = "left@example.net";
    char suffix[4];
    rz::SplitFolderSuffix(id.c_str(), suffix);
    std::string folder = office.queue + "split." + suffix + "/";
    fs::create_directories(folder);
    for (int number = 1; number <= 2; ++number) {
        std::string type = "Content-Type: message/partial; id=\"" + id + "\"; number=" + std::to_string(number) +
                           (number == 2 ? "; total=2" : "");
        std::string stem = "0000003" + std::to_string(number);
        rztest::WriteFileBytes(folder + stem + ".d",
                               "From: alice@example.net\r\nTo: jan.novak@example.org\r\nSubject: Part\r\n"
                               "MIME-Version: 1.0\r\n" + type + "\r\n\r\n" +
                                   (number == 1 ? "Subject: Whole\r\n\r\nfirst\r\n" : "second\r\n"));
        rztest::WriteFileBytes(folder + stem + ".x", "XFILE\r\nP PODLEADR account\r\n");
    }
    EXPECT_EQ(office.Copies(), 0u);
    ASSERT_EQ(Process(office.sys, &host), 0);
    EXPECT_EQ(office.Copies(), 1u);
    EXPECT_FALSE(fs::exists(folder));
}

// A call on another post office works on that one alone: its queue, its
// configuration, its boxes; the one before it is left as it was.
TEST(CallIsolation, ACallOnAnotherPostOfficeSeesOnlyItsOwn) {
    TempDir root;
    Office a(root, "a"), b(root, "b");
    a.Queue("00000001", kLetter);
    b.Queue("00000002", kLetter);
    b.Queue("00000003", kLetter);
    rztest::RecordingHost host;
    ASSERT_EQ(Process(a.sys, &host), 0);
    EXPECT_EQ(a.Copies(), 1u);
    EXPECT_EQ(b.Copies(), 0u);
    ASSERT_EQ(Process(b.sys, &host), 0);
    EXPECT_EQ(a.Copies(), 1u);
    EXPECT_EQ(b.Copies(), 2u);
    EXPECT_EQ(std::string(rz::LastQueueFolder()), b.queue);
    EXPECT_EQ(std::string(rz::LastRootFolder()), b.sys);
    // A call that fails on a folder without a configuration leaves the
    // queue of b to the listing entry points.
    TempDir empty;
    EXPECT_EQ(Process(empty.path(), &host), 2);
    EXPECT_EQ(std::string(rz::LastQueueFolder()), b.queue);
}

// The settings that live between calls do.
TEST(CallIsolation, TheSettingsBetweenCallsSurviveThem) {
    TempDir root;
    Office office(root, "a");
    RiveZodePOP3SetMessageSizeLimit(1000);
    RiveZodeSetDaysToLive(0);
    rztest::RecordingHost host;
    ASSERT_EQ(Process(office.sys, &host), 0);
    ASSERT_EQ(Process(office.sys, &host), 0);
    EXPECT_EQ(rz::MessageSizeLimit, 1000);
    EXPECT_EQ(rz::DaysToLive, 32767);
    RiveZodePOP3SetMessageSizeLimit(-1);
}

}  // namespace
