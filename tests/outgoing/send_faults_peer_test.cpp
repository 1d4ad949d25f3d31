// A send whose file calls fail one at a time (a full disk, an I/O error),
// then a send with the fault gone: whatever call failed, the message has
// reached smtp-sink, is filed as sent exactly once with a whole header
// record, and nothing of it is left in the queue, in progress or half
// written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "outgoing/outgoing_queue.h"
#include "outgoing_helpers.h"
#include "platform/files.h"
#include "post/queue_files.h"
#include "store/config.h"
#include "store/record_layout.h"
#include "support/file_faults.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

bool EndsWith(const std::string& name, const char* tail) {
    std::string t = tail;
    return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
}

// Sends one queued message with subject under fault, then again without;
// the number of copies smtp-sink got of it, and what the sent folder and
// the queue hold.
struct Outcome {
    int arrived = 0;
    std::vector<std::string> sent, queued;
    int first = 0, second = 0;
    // Between the two sends: the queued record's in-progress flag and
    // attempt count (-1: no record), whether a delivery state lies beside
    // it, and what the set-aside folder holds.
    int firstSending = -1, firstAttempts = -1;
    bool firstState = false;
    std::vector<std::string> firstAside;
};

Outcome SendUnder(NthCall* fault, const std::string& subject) {
    Outcome out;
    SmtpSinkServer* sink = SharedSink();
    TempDir root;
    MakePostOffice(root);
    CallPostOffice po(root);
    if (po.code() != 0) return out;
    const std::string queue = std::string(rz::MailServerFolder()) + "vystupni/";
    const std::string sent = std::string(rz::MailServerFolder()) + "prackom/";
    rz::SetUpIncomingQueue((std::string(rz::PostOfficeFolder()) + "JAN00001/").c_str());
    QueuedMessageSpec m;
    m.dat = "Subject: " + subject + "\r\n\r\n" + std::string(500, 'b') + "\r\n";
    WriteQueuedMessage(queue, m);
    size_t before = sink->Messages().size();
    rz::SendSettings settings;
    plat::WatchFileCalls(&NthCall::Watch, fault);
    out.first = rz::SendQueuedMessages("JAN00001", sink->address().c_str(), nullptr, nullptr, 0, settings);
    plat::WatchFileCalls(nullptr, nullptr);
    if (PathExists(queue + "0000a1b2.zas")) {
        rz::ZasRecord r = ReadRecord(queue + "0000a1b2.zas");
        out.firstSending = (rz::GetU16(r.bytes, rz::zas::ZasFlags) & rz::zas::kSending) != 0;
        out.firstAttempts = r.bytes[rz::zas::AttemptCount.offset];
    }
    out.firstState = PathExists(queue + "0000a1b2.stv");
    if (PathExists(queue + "odstaven/")) out.firstAside = FolderNames(queue + "odstaven/");
    out.second = rz::SendQueuedMessages("JAN00001", sink->address().c_str(), nullptr, nullptr, 0, settings);
    sink->WaitForMessages(before + 1, 5000);
    for (const SinkMessage& s : sink->Messages())
        if (s.text.find("Subject: " + subject + "\n") != std::string::npos) ++out.arrived;
    for (const std::string& f : FolderNames(sent)) {
        if (!EndsWith(f, ".zas")) continue;
        plat::FileStatus st;
        plat::Status((sent + f).c_str(), &st);
        out.sent.push_back(f + (st.size == rz::kZasRecordSize ? "" : " (broken)"));
        rz::ZasRecord r = ReadRecord(sent + f);
        if (rz::GetU16(r.bytes, rz::zas::ZasFlags) & rz::zas::kSending) out.sent.back() += " (sending)";
    }
    for (const std::string& f : FolderNames(queue))
        if (f.back() != '/') out.queued.push_back(f);
    return out;
}

TEST_F(OutgoingTest, EveryFileCallOfASendFailingInTurnStillFilesTheMessageOnce) {
    NthCall counter;
    Outcome clean = SendUnder(&counter, "clean");
    ASSERT_EQ(clean.first, rz::kSendDone);
    ASSERT_EQ(clean.arrived, 1);
    ASSERT_EQ(clean.sent.size(), 1u);
    ASSERT_TRUE(clean.queued.empty()) << ::testing::PrintToString(clean.queued);
    ASSERT_GT(counter.calls, 20);

    for (int error : {ENOSPC, EIO}) {
        for (int n = 1; n <= counter.calls; ++n) {
            std::string subject = "n" + std::to_string(error) + "-" + std::to_string(n);
            NthCall fault{n, error};
            Outcome o = SendUnder(&fault, subject);
            SCOPED_TRACE("call " + std::to_string(n) + " (" + fault.what + ") failing with " + std::to_string(error) +
                         ", first send " + std::to_string(o.first));
            EXPECT_EQ(o.second, rz::kSendDone);
            EXPECT_GE(o.arrived, 1);
            EXPECT_EQ(o.sent.size(), 1u) << ::testing::PrintToString(o.sent);
            for (const std::string& s : o.sent) EXPECT_EQ(s.find(" ("), std::string::npos) << s;
            EXPECT_TRUE(o.queued.empty()) << ::testing::PrintToString(o.queued);
            if (HasFailure() && !getenv("SWEEP_ALL")) return;
        }
    }
}

// Stricter than the sweep above: no failing call makes the message go out
// twice, and a send that a storage fault ended (result 6) left the message
// queued as it was - in-progress flag clear, its attempt not counted unless
// the server took it (its delivery state then says so) - and set nothing
// aside.
TEST_F(OutgoingTest, AStorageFaultKeepsTheMessageQueuedAsItWasAndSendsItOnce) {
    NthCall counter;
    Outcome clean = SendUnder(&counter, "strict-clean");
    ASSERT_EQ(clean.first, rz::kSendDone);
    for (int error : {ENOSPC, EIO}) {
        int ended = 0;
        for (int n = 1; n <= counter.calls; ++n) {
            std::string subject = "s" + std::to_string(error) + "-" + std::to_string(n);
            NthCall fault{n, error};
            Outcome o = SendUnder(&fault, subject);
            SCOPED_TRACE("call " + std::to_string(n) + " (" + fault.what + ") failing with " + std::to_string(error));
            EXPECT_EQ(o.arrived, 1);
            EXPECT_EQ(o.second, rz::kSendDone);
            EXPECT_TRUE(o.firstAside.empty()) << ::testing::PrintToString(o.firstAside);
            if (o.first == rz::kSendStorageFault) {
                ++ended;
                EXPECT_EQ(o.firstSending, 0);
                if (!o.firstState) EXPECT_EQ(o.firstAttempts, 0);
            } else {
                EXPECT_EQ(o.first, rz::kSendDone);
            }
            if (HasFailure()) return;
        }
        // Reading the header, the address file or the prepared text, and
        // writing the sent folder: each ends the walk.
        EXPECT_GT(ended, 15);
    }
}

// What is left in the queue of a message filed in "prackom": files without
// their header (an earlier version removed the header first) and a header
// still marked in progress go without the message going out again; the
// files of a message whose header is not written yet, and a header whose
// name the sent folder holds for another message, stay.
TEST_F(OutgoingTest, LeftoversOfAFiledMessageGoAndNothingElse) {
    SmtpSinkServer* sink = SharedSink();
    TempDir root;
    MakePostOffice(root);
    CallPostOffice po(root);
    ASSERT_EQ(po.code(), 0);
    const std::string queue = std::string(rz::MailServerFolder()) + "vystupni/";
    const std::string sent = std::string(rz::MailServerFolder()) + "prackom/";
    rz::SetUpIncomingQueue((std::string(rz::PostOfficeFolder()) + "JAN00001/").c_str());
    rz::SendSettings settings;
    std::map<std::string, std::string> subjects = {
        {"0000a1b2", "left-headless"}, {"0000a1b3", "left-in-progress"}, {"0000a1b4", "left-other"}};
    for (const auto& [id, subject] : subjects) {
        QueuedMessageSpec m;
        m.id = id;
        m.dat = "Subject: " + subject + "\r\n\r\nText.\r\n";
        WriteQueuedMessage(queue, m);
    }
    auto copies = [&](const std::string& subject) {
        int n = 0;
        for (const SinkMessage& m : sink->Messages()) n += m.text.find("Subject: " + subject + "\n") != std::string::npos;
        return n;
    };
    size_t before = sink->Messages().size();
    ASSERT_EQ(rz::SendQueuedMessages("JAN00001", sink->address().c_str(), nullptr, nullptr, 0, settings),
              rz::kSendDone);
    ASSERT_TRUE(sink->WaitForMessages(before + 3, 5000));
    before = sink->Messages().size();

    // 0000a1b2: its files but the header are back.  0000a1b3: the header
    // too, marked in progress.  0000a1b4: queued again, while "prackom"
    // holds another message's record under its name.  0000a1b5: a message
    // being written, its header still to come.
    QueuedMessageSpec headless;
    headless.dat = "Subject: left-headless\r\n\r\nText.\r\n";
    WriteQueuedMessage(queue, headless);
    ASSERT_EQ(std::remove((queue + "0000a1b2.zas").c_str()), 0);
    QueuedMessageSpec inProgress;
    inProgress.id = "0000a1b3";
    inProgress.dat = "Subject: left-in-progress\r\n\r\nText.\r\n";
    WriteQueuedMessage(queue, inProgress);
    rz::ZasRecord r = ReadRecord(queue + "0000a1b3.zas");
    rz::PutU16(r.bytes, rz::zas::ZasFlags, rz::zas::kSending);
    ASSERT_EQ(rz::WriteZasFile((queue + "0000a1b3.zas").c_str(), QueueCipher(0).keys, r), 0);
    QueuedMessageSpec again;
    again.id = "0000a1b4";
    again.dat = "Subject: left-other\r\n\r\nText.\r\n";
    WriteQueuedMessage(queue, again);
    rz::ZasRecord other = ReadRecord(sent + "0000a1b4.zas");
    rz::PutU32(other.bytes, rz::zas::MessageID, 0x77);
    ASSERT_EQ(rz::WriteZasFile((sent + "0000a1b4.zas").c_str(), QueueCipher(0).keys, other), 0);
    r = ReadRecord(queue + "0000a1b4.zas");
    rz::PutU16(r.bytes, rz::zas::ZasFlags, rz::zas::kSending);
    ASSERT_EQ(rz::WriteZasFile((queue + "0000a1b4.zas").c_str(), QueueCipher(0).keys, r), 0);
    QueuedMessageSpec writing;
    writing.id = "0000a1b5";
    writing.dat = "Subject: left-writing\r\n\r\nText.\r\n";
    WriteQueuedMessage(queue, writing);
    ASSERT_EQ(std::remove((queue + "0000a1b5.zas").c_str()), 0);

    EXPECT_EQ(rz::SendQueuedMessages("JAN00001", sink->address().c_str(), nullptr, nullptr, 0, settings),
              rz::kSendDone);
    // Only the message whose name was another's goes out again (filed under
    // that name it cannot be).
    EXPECT_TRUE(sink->WaitForMessages(before + 1, 5000));
    EXPECT_EQ(copies("left-other"), 2);
    EXPECT_EQ(copies("left-headless"), 1);
    EXPECT_EQ(copies("left-in-progress"), 1);
    EXPECT_EQ(FolderNames(queue), (std::vector<std::string>{"0000a1b5.ad3", "0000a1b5.adr", "0000a1b5.dat"}));
    EXPECT_EQ(rz::GetU32(ReadRecord(sent + "0000a1b4.zas").bytes, rz::zas::MessageID), 0x77u);
}

}  // namespace
}  // namespace rztest
