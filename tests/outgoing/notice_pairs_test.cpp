// The pairs the outgoing side finds or leaves in an incoming queue: an
// owner's notice never overwrites a file of the queue (an identifier whose
// names are taken is passed over) and leaves neither file when its writing
// fails; a notification whose envelope is still being written is left
// alone by the sender (not set aside as a damaged one).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/diag.h"
#include "outgoing/owner_notice.h"
#include "outgoing/queued_notifications.h"
#include "platform/files.h"
#include "post/queue_files.h"
#include "store/config.h"
#include "store/ids.h"
#include "store/record_layout.h"
#include "support/post_office.h"
#include "support/queue_ids.h"
#include "support/temp_dir.h"

namespace {

using rztest::Hex;
using rztest::ReadFileBytes;
using rztest::WriteFileBytes;

// Exercises file pairs in an incoming queue: owner's notices written by QueueOwnerNotice, and a
// notification still held by a QueuePairReservation when the sender comes to it. The fixture
// builds a post office, fixes the next identifier to this value so that file names can be
// predicted, and collects log texts. WriteFault hooks into the platform's file calls to make a
// chosen write fail. The tests then compare the folder's complete listing, so a stray file fails
// them as well.
constexpr uint32_t kId = 0x000ce11a;

// Sorted because directory iteration has no fixed order. With the error code a folder that cannot
// be opened gives an empty list instead of an exception.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fails with ENOSPC the first write to a file opened under a path ending
// with ending.
struct WriteFault {
    std::string ending;
    // Handles opened under a matching path; write events are matched by handle, so they have to be
    // noted at opening.
    std::set<int> handles;
    bool fired = false;
    // Static so that it can be passed as a plain function, with the object itself coming back
    // through context. Returning 0 lets the call go on; an errno value makes it fail.
    static int Watch(const plat::FileCallEvent& e, void* context) {
        auto* self = static_cast<WriteFault*>(context);
        if (e.call == plat::FileCall::Opened && e.path != nullptr) {
            std::string p = e.path;
            // The length test comes first, since for a path shorter than the ending the
            // subtraction would wrap and compare would throw. The ending ".d" matches "a.d" but
            // not "a.dat".
            if (p.size() >= self->ending.size() && p.compare(p.size() - self->ending.size(), std::string::npos,
                                                             self->ending) == 0)
                self->handles.insert(e.handle);
        }
        // Fires once only, so later writes, such as those made while handling the failure, go
        // through.
        if (e.call == plat::FileCall::Write && !self->fired && self->handles.count(e.handle) != 0) {
            self->fired = true;
            return ENOSPC;
        }
        return 0;
    }
};

class NoticePairs : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is static and outlives each test, so it is emptied before the sink can add to
        // it.
        logged.clear();
        rz::SetLogSink([](const char* text) { logged.emplace_back(text); });
        rztest::MakePostOffice(root_);
        call_ = std::make_unique<rztest::CallPostOffice>(root_);
        ASSERT_EQ(call_->code(), 0);
        queue_ = root_ / "po/JAN00001/";
        std::filesystem::create_directories(queue_);
        NextId(kId);
        rz::SetPascalField(record_.bytes, rz::zas::OwnerId, "JAN00001");
        rz::SetPascalField(record_.bytes, rz::zas::RecipientText, "Eva");
        rz::SetPascalField(record_.bytes, rz::zas::Subject, "Subject");
    }
    // Also runs after a failed ASSERT, so neither the file hook nor the log sink stays installed
    // for the next test.
    void TearDown() override {
        plat::WatchFileCalls(nullptr, nullptr);
        rz::SetLogSink(nullptr);
    }
    void NextId(uint32_t id) { rztest::SetNextId(id); }
    int Notice() { return rz::QueueOwnerNotice(queue_, record_, "jan@example.org", {"  <eva@x.test>: refused"}); }

    // Static because the sink is a lambda without captures and could not reach a member of the
    // object.
    static std::vector<std::string> logged;
    rztest::TempDir root_;
    std::unique_ptr<rztest::CallPostOffice> call_;
    std::string queue_;
    rz::ZasRecord record_{};
};
std::vector<std::string> NoticePairs::logged;

TEST_F(NoticePairs, AnOwnersNoticeTakesTheNextIdentifierWhenItsNamesAreTaken) {
    // The notice itself uses ".d" and ".x"; planting ".X" shows that a name differing only in case
    // counts as taken.
    for (const char* ending : {".d", ".X"}) {
        SCOPED_TRACE(ending);
        // Clears what the previous round left, as the listing below must match exactly.
        for (const std::string& name : FilesIn(queue_)) std::filesystem::remove(queue_ + name);
        NextId(kId);
        std::string planted = Hex(kId) + ending;
        WriteFileBytes(queue_ + planted, "planted");
        ASSERT_EQ(Notice(), rz::kOwnerNoticeQueued);
        EXPECT_EQ(ReadFileBytes(queue_ + planted), "planted");
        std::string next = Hex(kId + 1);
        // The planted file keeps identifier ce11a alone, and both files of the notice move on to
        // ce11b.
        std::vector<std::string> expected = {planted, next + ".d", next + ".x"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesIn(queue_), expected);
        EXPECT_EQ(ReadFileBytes(queue_ + next + ".x"), "XFILE\r\nP JAN00001 JAN00001\r\n");
        std::string text = ReadFileBytes(queue_ + next + ".d");
        EXPECT_EQ(text.rfind("Date: ", 0), 0u) << text;
        EXPECT_NE(text.find("\r\nTo: jan@example.org\r\nSubject: Non-Delivery Notification\r\n"), std::string::npos)
            << text;
        // The blank line before the text proves that it stands in the body and not among the
        // headers.
        EXPECT_NE(text.find("\r\n\r\n  <eva@x.test>: refused\r\n"), std::string::npos) << text;
    }
}

// Failing ".x" is the harder case: the pair has to go as a whole, including a ".d" that met no
// fault.
TEST_F(NoticePairs, AnOwnersNoticeThatCannotBeWrittenLeavesNeitherFile) {
    for (const char* ending : {".d", ".x"}) {
        SCOPED_TRACE(ending);
        logged.clear();
        WriteFault fault{ending, {}, false};
        plat::WatchFileCalls(&WriteFault::Watch, &fault);
        EXPECT_EQ(Notice(), rz::kOwnerNoticeNotQueued);
        plat::WatchFileCalls(nullptr, nullptr);
        // Shows that the planned fault was really met, so the result above has no other cause.
        EXPECT_TRUE(fault.fired);
        EXPECT_EQ(FilesIn(queue_), std::vector<std::string>{});
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("JAN00001"), std::string::npos) << logged[0];
    }
}

TEST_F(NoticePairs, TheSenderLeavesANotificationBeingWrittenAlone) {
    rz::QueuePairReservation pair;
    ASSERT_EQ(rz::ReserveQueuePair(queue_.c_str(), rz::kNotificationEndings, &pair), rz::kPairReserved);
    ASSERT_TRUE(pair.WriteData("From: mailer\n"));
    std::string xq = Hex(pair.id()) + ".xq";
    // The reservation alone makes the envelope visible, so a sender scanning the queue does come
    // across it before it is filled.
    EXPECT_EQ(rz::PendingNotifications(queue_), std::vector<std::string>{xq});
    // Taken now, its empty envelope would be a damaged one, set aside.
    EXPECT_EQ(rz::SendQueuedNotification(0, queue_, xq), rz::kNotificationKept);
    EXPECT_EQ(FilesIn(queue_), (std::vector<std::string>{Hex(pair.id()) + ".dat", xq}));
    // Only now does the envelope get its lines; until this call the reservation holds the pair.
    ASSERT_TRUE(pair.Complete("S mailer\nR jan@example.net\n", false));
    EXPECT_EQ(ReadFileBytes(queue_ + xq), "S mailer\nR jan@example.net\n");
}

}  // namespace
