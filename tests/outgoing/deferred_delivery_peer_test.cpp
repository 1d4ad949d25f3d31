// Recipients a server defers (4xx) and how long a message may wait for
// them: the message stays queued for the deferred recipients only and each
// recipient gets exactly one copy over the calls; a refusal for good of
// MAIL FROM or DATA sets the message aside with a notice; a message still
// deferred past its end date or the queue lifetime is set aside with a
// notice naming each recipient and the last reply; the owner is told once,
// over all calls, that a delivery is late.  The refusals come from a
// scripted server, the accepted retries go to Postfix's smtp-sink.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "outgoing/message_addresses.h"
#include "outgoing/outgoing_queue.h"
#include "outgoing_helpers.h"
#include "platform/clock.h"
#include "post/queue_files.h"
#include "store/config.h"
#include "store/record_layout.h"
#include "store/store_file.h"
#include "store/zas_record.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

const char kUser[] = "JAN00001";
constexpr time_t kHour = 3600;
constexpr time_t kDay = 24 * kHour;
// When WriteQueuedMessage makes a message: 1.6.2026 10:05 local time.
constexpr uint32_t kCreated = (uint32_t(46) << 25) | (6u << 21) | (1u << 16) | (10u << 11) | (5u << 5);

std::string Text(const std::string& subject) {
    return "From: jan@po.test\r\nTo: a@x.test\r\nSubject: " + subject + "\r\n\r\nHello.\r\n";
}

class DeferredDeliveryTest : public OutgoingTest {
protected:
    void SetUp() override {
        OutgoingTest::SetUp();
        rz::SetLogSink(rz::DiscardingSink);
        rz::CurrentCall()->hostWindow = &host_.window;
        rz::CurrentCall()->statusMessage = kStatusMessage;
        MakePostOffice(root_);
        po_ = std::make_unique<CallPostOffice>(root_);
        ASSERT_EQ(po_->code(), 0);
        queue_ = std::string(rz::MailServerFolder()) + "vystupni/";
        incoming_ = std::string(rz::PostOfficeFolder()) + kUser + "/";
        ASSERT_EQ(rz::SetUpIncomingQueue(incoming_.c_str()), 0);
        settings_.archiveWaitMs = 60000;
        message_.id = "0000b001";
        message_.recipients = {"a@x.test", "b@x.test"};
        message_.dat = Text("deferred");
        At(1 * kHour);
    }
    void TearDown() override {
        plat::SetClockForTest(0);
        rz::CurrentCall()->hostWindow = nullptr;
        rz::SetLogSink(nullptr);
        po_.reset();
        OutgoingTest::TearDown();
    }
    // The clock at `after` seconds past the queued messages' creation time.
    void At(time_t after) {
        plat::SetClockForTest(rz::TimeTFromPacked(kCreated) + after);
    }
    int32_t Send(const std::string& server) {
        return rz::SendQueuedMessages(kUser, server.c_str(), &host_.window, nullptr, kStatusMessage, settings_);
    }
    std::string Sent() const { return std::string(rz::MailServerFolder()) + "prackom/"; }
    std::string Aside() const { return queue_ + "odstaven/"; }
    bool Queued() const { return PathExists(queue_ + message_.id + ".zas"); }
    // The recipients an address file still addresses (the envelope).
    std::vector<std::string> Addressed(const std::string& adrPath) {
        std::string sender;
        rz::SmtpRecipientList list;
        rz::ReadMessageAddresses(rz::MessageFiles(adrPath.substr(0, adrPath.size() - 4), QueueCipher(0)), &sender,
                                 &list);
        std::vector<std::string> out;
        for (rz::SmtpRecipient* r = list.head; r != nullptr; r = r->next) out.push_back(r->address);
        return out;
    }
    // The texts of the owner's notices in the incoming queue, removed.
    std::vector<std::string> TakeNotices() {
        std::vector<std::string> out;
        for (const std::string& n : FolderNames(incoming_)) {
            if (n.size() < 3 || n.compare(n.size() - 2, 2, ".x") != 0) continue;
            std::string stem = n.substr(0, n.size() - 1);
            out.push_back(ReadFileBytes(incoming_ + stem + "d"));
            std::filesystem::remove(incoming_ + n);
            std::filesystem::remove(incoming_ + stem + "d");
        }
        return out;
    }
    // One transaction of the scripted server: MAIL FROM's reply, one reply
    // per recipient, then DATA and the text accepted when any recipient
    // was.
    static void Transaction(Script* s, const std::vector<std::string>& rcpt) {
        SmtpReply(s, "250 ok\r\n");
        bool any = false;
        for (const std::string& r : rcpt) {
            SmtpReply(s, r + "\r\n");
            any = any || r[0] == '2';
        }
        if (any) {
            SmtpReply(s, "354 go\r\n");
            SmtpTextReply(s, "250 queued\r\n");
        } else {
            SmtpReply(s, "250 reset\r\n");
        }
        SmtpReply(s, "221 bye\r\n");
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    TempDir root_;
    std::unique_ptr<CallPostOffice> po_;
    std::string queue_, incoming_;
    rz::SendSettings settings_;
    QueuedMessageSpec message_;
};

// a accepted, b deferred (greylisting), c refused for good: a gets its copy
// at once, c is named in a notice at once, b is tried again by the next
// call and gets its copy then, and only then is the message filed as sent,
// with every recipient addressed in its sent record again.
TEST_F(DeferredDeliveryTest, DeferredRecipientIsRetriedAloneAndEachGetsOneCopy) {
    message_.recipients = {"a@x.test", "b@x.test", "c@x.test"};
    WriteQueuedMessage(queue_, message_);
    Script s = SmtpGreeting();
    Transaction(&s, {"250 ok", "450 4.7.1 <b@x.test>: greylisted", "550 5.1.1 <c@x.test>: no such user"});
    ScriptedServer first(s);
    ASSERT_EQ(Send(first.HostPort()), rz::kSendDone);
    first.WaitScriptsDone(3000);
    EXPECT_EQ(Count(first.Received(), "RCPT TO: <a@x.test>"), 1);
    EXPECT_EQ(Count(first.Received(), "\r\n.\r\n"), 1);

    ASSERT_TRUE(Queued()) << "kept for b";
    EXPECT_FALSE(PathExists(Sent() + message_.id + ".zas"));
    EXPECT_EQ(Addressed(queue_ + message_.id + ".adr"), std::vector<std::string>{"b@x.test"});
    rz::ZasRecord r = ReadRecord(queue_ + message_.id + ".zas");
    EXPECT_EQ(rz::GetU16(r.bytes, rz::zas::ZasFlags) & rz::zas::kSending, 0);
    EXPECT_EQ(r.bytes[rz::zas::AttemptCount.offset], 1);
    std::vector<std::string> notices = TakeNotices();
    ASSERT_EQ(notices.size(), 1u) << "c's refusal, at once";
    EXPECT_NE(notices[0].find("  <c@x.test>: " + first.HostPort() + ": 550 5.1.1 <c@x.test>: no such user\r\n"),
              std::string::npos)
        << notices[0];
    EXPECT_EQ(notices[0].find("b@x.test"), std::string::npos) << "b is not refused yet";
    EXPECT_TRUE(host_.boxes.empty());

    At(2 * kHour);
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    sink->Clear();
    ASSERT_EQ(Send(sink->address()), rz::kSendDone);
    ASSERT_TRUE(sink->WaitForMessages(1, 5000));
    std::vector<SinkMessage> got = sink->Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"<b@x.test>"});
    EXPECT_EQ(got[0].text, WithLf(message_.dat));

    EXPECT_FALSE(Queued());
    EXPECT_TRUE(FolderNames(queue_).empty()) << "nothing of the message is left in the queue";
    ASSERT_TRUE(PathExists(Sent() + message_.id + ".zas"));
    EXPECT_EQ(Addressed(Sent() + message_.id + ".adr"),
              (std::vector<std::string>{"a@x.test", "b@x.test", "c@x.test"}));
    EXPECT_TRUE(TakeNotices().empty());

    // Nothing is sent again.
    ASSERT_EQ(Send(sink->address()), rz::kSendDone);
    EXPECT_EQ(sink->Messages().size(), 1u);
}

// Every recipient deferred: kept for all; a later call that delivers them
// all files the message as sent.
TEST_F(DeferredDeliveryTest, AllDeferredAreKeptAndSentLater) {
    WriteQueuedMessage(queue_, message_);
    Script s = SmtpGreeting();
    Transaction(&s, {"450 4.2.2 mailbox full", "451 4.3.0 try later"});
    ScriptedServer first(s);
    ASSERT_EQ(Send(first.HostPort()), rz::kSendDone);
    ASSERT_TRUE(Queued());
    EXPECT_EQ(Addressed(queue_ + message_.id + ".adr"), (std::vector<std::string>{"a@x.test", "b@x.test"}));
    EXPECT_TRUE(TakeNotices().empty());

    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    sink->Clear();
    ASSERT_EQ(Send(sink->address()), rz::kSendDone);
    ASSERT_TRUE(sink->WaitForMessages(1, 5000));
    EXPECT_EQ(sink->Messages()[0].rcptTo, (std::vector<std::string>{"<a@x.test>", "<b@x.test>"}));
    EXPECT_FALSE(Queued());
    EXPECT_TRUE(PathExists(Sent() + message_.id + ".zas"));
}

// A refusal for good of MAIL FROM or of DATA is the message's: set aside
// at the first attempt, with a notice naming the recipients and the reply.
// The same refusals for now keep it.
TEST_F(DeferredDeliveryTest, RefusalOfMailFromOrDataSetsTheMessageAside) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;  // MAIL, RCPT a, RCPT b, DATA
        const char* refusal;               // the line named ("" kept)
    } cases[] = {
        {"MAIL FROM 550", {"550 5.7.1 sender rejected"}, "550 5.7.1 sender rejected"},
        {"MAIL FROM 553", {"553 5.1.8 bad sender domain"}, "553 5.1.8 bad sender domain"},
        {"DATA 554", {"250 ok", "250 ok", "250 ok", "554 5.5.1 no valid recipients"},
         "554 5.5.1 no valid recipients"},
        {"MAIL FROM 451", {"451 4.3.0 later"}, ""},
        {"DATA 451", {"250 ok", "250 ok", "250 ok", "451 4.3.0 later"}, ""},
    };
    for (const Case& c : cases) {
        WriteQueuedMessage(queue_, message_);
        Script s = SmtpGreeting();
        for (const std::string& reply : c.replies) SmtpReply(&s, reply + "\r\n");
        if (c.replies.size() == 1) SmtpReply(&s, "250 reset\r\n");
        SmtpReply(&s, "221 bye\r\n");
        ScriptedServer server(s);
        ASSERT_EQ(Send(server.HostPort()), rz::kSendDone) << c.name;
        std::vector<std::string> notices = TakeNotices();
        if (*c.refusal == 0) {
            EXPECT_TRUE(Queued()) << c.name;
            EXPECT_TRUE(notices.empty()) << c.name;
        } else {
            EXPECT_FALSE(Queued()) << c.name;
            ASSERT_TRUE(PathExists(Aside() + message_.id + ".zas")) << c.name;
            rz::ZasRecord r = ReadRecord(Aside() + message_.id + ".zas");
            EXPECT_EQ(r.bytes[rz::zas::AttemptCount.offset], 1) << c.name;
            ASSERT_EQ(notices.size(), 1u) << c.name;
            EXPECT_NE(notices[0].find(Cz("Zásilka byla odložena:")), std::string::npos) << c.name;
            for (const char* who : {"a@x.test", "b@x.test"})
                EXPECT_NE(notices[0].find(std::string("  <") + who + ">: " + server.HostPort() + ": " + c.refusal +
                                          "\r\n"),
                          std::string::npos)
                    << c.name << "\n"
                    << notices[0];
            // A second call finds nothing to send.
            EXPECT_EQ(Send("127.0.0.1:" + std::to_string(FreeLoopbackPort())), rz::kSendDone) << c.name;
            EXPECT_TRUE(TakeNotices().empty()) << c.name;
        }
        EXPECT_TRUE(host_.boxes.empty()) << c.name;
        std::filesystem::remove_all(queue_);
    }
}

// A message still deferred past its end date (checked before the attempt)
// or past the queue lifetime (after one more attempt) is set aside with
// the box and a notice naming each deferred recipient and its last reply;
// the recipient delivered before is not named.
TEST_F(DeferredDeliveryTest, DeferredPastEndDateOrLifetimeIsSetAsideNamingEachRecipient) {
    struct Case {
        const char* name;
        bool byEndDate;
        time_t later;             // the clock of the second call
        const char* reason;
        const char* lastReply;    // b's line in the notice
    } cases[] = {
        {"end date", true, 3 * kDay, "Překročeno koncové datum odeslání.", "450 4.7.1 greylisted"},
        {"lifetime", false, 5 * kDay + kHour, "Překročena nejdelší doba čekání zásilky ve frontě.",
         "452 4.2.2 mailbox full"},
    };
    settings_.delayWarningTime = 0;
    for (const Case& c : cases) {
        QueuedMessageSpec m = message_;
        // Two days after creation (packed: one day is 1 << 16).
        if (c.byEndDate) m.notAfter = kCreated + (2u << 16);
        WriteQueuedMessage(queue_, m);
        At(kHour);
        Script s = SmtpGreeting();
        Transaction(&s, {"250 ok", "450 4.7.1 greylisted"});
        ScriptedServer first(s);
        ASSERT_EQ(Send(first.HostPort()), rz::kSendDone) << c.name;
        ASSERT_TRUE(Queued()) << c.name;

        At(c.later);
        Script again = SmtpGreeting();
        Transaction(&again, {"452 4.2.2 mailbox full"});
        ScriptedServer second(again);
        ASSERT_EQ(Send(second.HostPort()), rz::kSendDone) << c.name;
        EXPECT_FALSE(Queued()) << c.name;
        ASSERT_TRUE(PathExists(Aside() + m.id + ".zas")) << c.name;
        EXPECT_EQ(second.Accepted(), c.byEndDate ? 0 : 1) << c.name;
        ASSERT_EQ(host_.boxes.size(), 1u) << c.name;
        EXPECT_NE(host_.boxes[0].first.find(Cz(c.reason)), std::string::npos) << c.name;
        std::vector<std::string> notices = TakeNotices();
        ASSERT_EQ(notices.size(), 1u) << c.name;
        const std::string& n = notices[0];
        EXPECT_NE(n.find(Cz(c.reason)), std::string::npos) << c.name << "\n" << n;
        std::string server = c.byEndDate ? first.HostPort() : second.HostPort();
        EXPECT_NE(n.find("  <b@x.test>: " + server + ": " + c.lastReply + "\r\n"), std::string::npos)
            << c.name << "\n" << n;
        EXPECT_EQ(n.find("a@x.test"), std::string::npos) << c.name << ": a got its copy";
        host_.boxes.clear();
        std::filesystem::remove_all(queue_);
    }
}

// The queue lifetime of the settings: a shorter one sets aside sooner, and
// a message is always tried once, however old.
TEST_F(DeferredDeliveryTest, QueueLifetimeSettingBoundsTheRetries) {
    settings_.maxQueueLifetime = 2 * kHour;
    settings_.delayWarningTime = 0;
    WriteQueuedMessage(queue_, message_);
    At(kHour);
    Script s = SmtpGreeting();
    Transaction(&s, {"450 later", "450 later"});
    ScriptedServer first(s);
    ASSERT_EQ(Send(first.HostPort()), rz::kSendDone);
    EXPECT_TRUE(Queued());
    At(3 * kHour);
    ScriptedServer second(s);
    ASSERT_EQ(Send(second.HostPort()), rz::kSendDone);
    EXPECT_EQ(second.Accepted(), 1) << "tried once more before it is set aside";
    EXPECT_FALSE(Queued());
    EXPECT_TRUE(PathExists(Aside() + message_.id + ".zas"));
    std::vector<std::string> notices = TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("  <a@x.test>: " + second.HostPort() + ": 450 later\r\n"), std::string::npos);
    EXPECT_NE(notices[0].find("  <b@x.test>: " + second.HostPort() + ": 450 later\r\n"), std::string::npos);
}

// Deferred longer than delay_warning_time: one notice to the owner, in all
// the calls together; none before that time, none when it is sent.
TEST_F(DeferredDeliveryTest, DelayWarningIsSentOnceOverTheCalls) {
    WriteQueuedMessage(queue_, message_);
    Script s = SmtpGreeting();
    Transaction(&s, {"250 ok", "450 4.7.1 greylisted"});
    Script b = SmtpGreeting();
    Transaction(&b, {"450 4.7.1 still greylisted"});
    int warnings = 0;
    for (time_t when : {1 * kHour, 3 * kHour, 5 * kHour, 6 * kHour, 30 * kHour}) {
        At(when);
        ScriptedServer server(when == 1 * kHour ? s : b);
        ASSERT_EQ(Send(server.HostPort()), rz::kSendDone) << when;
        ASSERT_TRUE(Queued()) << when;
        std::vector<std::string> notices = TakeNotices();
        if (when < 4 * kHour) {
            EXPECT_TRUE(notices.empty()) << when;
            continue;
        }
        for (const std::string& n : notices) {
            ++warnings;
            EXPECT_NE(n.find(Cz("Zásilka zatím nebyla doručena těmto adresátům:")), std::string::npos) << n;
            EXPECT_NE(n.find("  <b@x.test>: " + server.HostPort() + ": 450 4.7.1 still greylisted\r\n"),
                      std::string::npos)
                << n;
            EXPECT_EQ(n.find("a@x.test"), std::string::npos) << n;
        }
    }
    EXPECT_EQ(warnings, 1);
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    sink->Clear();
    ASSERT_EQ(Send(sink->address()), rz::kSendDone);
    EXPECT_FALSE(Queued());
    EXPECT_TRUE(TakeNotices().empty());
}

// The state file travels with the message's files and is written in the
// message's cipher mode: a double-DES message is kept and retried alike.
TEST_F(DeferredDeliveryTest, EncryptedMessageIsRetriedAlike) {
    message_.cipherMode = rz::kModeDoubleDes;
    WriteQueuedMessage(queue_, message_);
    Script s = SmtpGreeting();
    Transaction(&s, {"250 ok", "450 later"});
    ScriptedServer first(s);
    ASSERT_EQ(Send(first.HostPort()), rz::kSendDone);
    ASSERT_TRUE(Queued());
    std::string state = ReadFileBytes(queue_ + message_.id + ".stv");
    EXPECT_FALSE(state.empty());
    EXPECT_EQ(state.find("b@x.test"), std::string::npos) << "no address in the clear";
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    sink->Clear();
    ASSERT_EQ(Send(sink->address()), rz::kSendDone);
    ASSERT_TRUE(sink->WaitForMessages(1, 5000));
    EXPECT_EQ(sink->Messages()[0].rcptTo, std::vector<std::string>{"<b@x.test>"});
    EXPECT_FALSE(Queued());
}

}  // namespace
}  // namespace rztest
