// The outgoing queue driver on a test post office: which queued messages
// are taken (kind, owner, archive mark, due dates, locks, both queue
// folders), where each ends up for every send result (sent folder and
// queue emptied, kept with its attempt recorded, set aside with or without
// the box), the bounded wait for archiving, the host's interruption, a
// session lost through a failed reset, and the incoming side's
// notifications.  Messages go to Postfix's smtp-sink, or to a scripted
// server for the refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/charsets.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include "incoming/queue_driver.h"
#include "net/connection.h"
#include "outgoing/outgoing_queue.h"
#include "outgoing/queued_message.h"
#include "outgoing_helpers.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "post/address_mapping.h"
#include "post/queue_files.h"
#include "store/archive.h"
#include "store/archive_reader.h"
#include "store/config.h"
#include "store/message_files.h"
#include "store/post_office_admin.h"
#include "store/record_layout.h"
#include "store/store_file.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using S = ScriptStep;

// Equals 9 June 2026, 10:13:20 UTC. The due-date limits below lie decades to either side of it, so
// the time zone of the machine cannot change a result.
constexpr time_t kNow = 1781000000;  // June 2026
// Packed DOS date and time: years since 1980 shifted by 9, month by 5, then the day, with the date
// in the upper 16 bits and a time of zero below. For 1.1.2020 that is 40, 1, 1, which gives 0x5021
// and then 0x50210000.
constexpr uint32_t kLongAgo = ((40u << 9) | (1u << 5) | 1u) << 16;       // 1.1.2020
// Here the date word is 0xDC21, so the full value 0xDC210000 has its top bit set. It lies in the
// future only if the two times are compared as unsigned numbers.
constexpr uint32_t kFarAhead = ((110u << 9) | (1u << 5) | 1u) << 16;     // 1.1.2090
const char kUser[] = "JAN00001";

// The subject doubles as a label: the tests find a message again at the receiving end by it. The
// blank line after it ends the header, so a body passed in needs no leading break of its own.
std::string Text(const std::string& subject, const std::string& body = "Hello.\r\n") {
    return "From: jan@po.test\r\nTo: eva@x.test\r\nSubject: " + subject + "\r\n\r\n" + body;
}

// A message that composes its text the way the composer would: it only
// has to exist beside the message.
int FakeCompose(const char* basePath, const rz::ZasRecord& record, bool) {
    std::string path = std::string(basePath) + "dat";
    // The message's own mode, as its record names it.
    rz::StoreFile f(QueueCipher(record.bytes[rz::zas::CipherMode.offset]), path.c_str(),
                    plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
    std::string text = Text("composed");
    return f.ok() && rz::WriteStoreFileKeep(f.get(), text.data(), static_cast<unsigned>(text.size())) ==
                         static_cast<int>(text.size())
               ? 0
               : 6;
}
int FailingCompose(const char*, const rz::ZasRecord&, bool) { return 6; }

class OutgoingQueueTest : public OutgoingTest {
protected:
    void SetUp() override {
        OutgoingTest::SetUp();
        plat::SetClockForTest(kNow);
        // As the entry point's frame does: log lines go to no daily file
        // (which would land in the working folder and stay there).
        rz::SetLogSink(rz::DiscardingSink);
        // The status channel, as the entry point's frame sets it.
        rz::CurrentCall()->hostWindow = &host_.window;
        rz::CurrentCall()->statusMessage = kStatusMessage;
        MakePostOffice(root_);
        po_ = std::make_unique<CallPostOffice>(root_);
        ASSERT_EQ(po_->code(), 0);
        queue_ = std::string(rz::MailServerFolder()) + "vystupni/";
        incoming_ = std::string(rz::PostOfficeFolder()) + kUser + "/";
        ASSERT_EQ(rz::SetUpIncomingQueue(incoming_.c_str()), 0);
        settings_.compose = FakeCompose;
        settings_.archiveWaitMs = 60000;
        // The messages here were made eight days before the test clock, and
        // these tests are not about how long a message may wait.
        settings_.maxQueueLifetime = 365 * 86400;
        settings_.delayWarningTime = 0;
    }
    void TearDown() override {
        rz::CurrentCall()->hostWindow = nullptr;
        rz::SetLogSink(nullptr);
        po_.reset();
        OutgoingTest::TearDown();
    }
    int32_t Send(const std::string& server) {
        return rz::SendQueuedMessages(kUser, server.c_str(), &host_.window, nullptr, kStatusMessage, settings_);
    }
    std::string Sent() const { return std::string(rz::MailServerFolder()) + "prackom/"; }
    std::string Aside() const { return queue_ + "odstaven/"; }
    bool Queued(const std::string& id) const { return PathExists(queue_ + id + ".zas"); }

    TempDir root_;
    std::unique_ptr<CallPostOffice> po_;
    std::string queue_, incoming_;
    rz::SendSettings settings_;
};

// The owner's notices in the incoming queue: for each pair, the X-file and
// the D-file's text.
struct Notice {
    std::string xFile, text;
};
// Pairs the files by stem: for "abc.x" the last character is dropped, leaving "abc.", and "d" is
// added to reach "abc.d". Names shorter than three characters are skipped first, which also keeps
// the subtraction of 2 from wrapping. Files ending in ".xq" do not match.
std::vector<Notice> Notices(const std::string& folder) {
    std::vector<Notice> out;
    for (const std::string& n : FolderNames(folder)) {
        if (n.size() < 3 || n.compare(n.size() - 2, 2, ".x") != 0) continue;
        std::string stem = n.substr(0, n.size() - 1);
        out.push_back({ReadFileBytes(folder + n), ReadFileBytes(folder + stem + "d")});
    }
    return out;
}

// Script of one accepted message after the greeting.
void Accept(Script* s, int recipients = 1) {
    SmtpReply(s, "250 ok\r\n");
    for (int i = 0; i < recipients; ++i) SmtpReply(s, "250 ok\r\n");
    SmtpReply(s, "354 go\r\n");
    SmtpTextReply(s, "250 queued\r\n");
}

// Six messages are queued and three must go out: one with its text ready, one whose text the call
// has to compose, and one from the second queue folder. The other three each differ in a single
// property, namely owner, start date or route, so a failure points to the check that let them
// through.
TEST_F(OutgoingQueueTest, DueMessagesOfTheUserGoOutAndAreFiledAsSent) {
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    sink->Clear();
    QueuedMessageSpec a;
    a.id = "0000000a";
    a.dat = Text("first");
    a.recipients = {"Eva <eva@x.test>", "petr@y.test (Petr)"};
    // This address must not reach the envelope; the recipient list compared below holds just the
    // two others, stripped of their display names.
    a.notForThisBox = {"other@z.test"};
    QueuedMessageSpec b;
    b.id = "0000000b";  // composed by the call
    b.cipherMode = rz::kModeStreamMixed;
    QueuedMessageSpec second;
    second.id = "0000000c";
    second.dat = Text("second pass");
    QueuedMessageSpec foreign;
    foreign.id = "0000000d";
    foreign.owner = "EVA00002";
    foreign.dat = Text("foreign");
    QueuedMessageSpec notYet;
    notYet.id = "0000000e";
    notYet.notBefore = kFarAhead;
    notYet.dat = Text("not yet");
    QueuedMessageSpec otherKind;
    otherKind.id = "0000000f";
    otherKind.route = 'X';
    otherKind.dat = Text("other kind");
    for (const QueuedMessageSpec* m : {&a, &b, &foreign, &notYet, &otherKind}) WriteQueuedMessage(queue_, *m);
    WriteQueuedMessage(queue_ + "internet.d/", second);

    EXPECT_EQ(Send(sink->address()), rz::kSendDone);
    ASSERT_TRUE(sink->WaitForMessages(3, 5000));
    std::vector<SinkMessage> got = sink->Messages();
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::string> subjects;
    for (const SinkMessage& m : got) {
        EXPECT_EQ(m.mailFrom, "<jan@po.test>");
        size_t at = m.text.find("Subject: ");
        // Nine is the length of "Subject: ". The value runs up to the line feed and is compared
        // without a carriage return, so the sink's stored text is taken to have plain line feeds.
        subjects.push_back(m.text.substr(at + 9, m.text.find('\n', at) - at - 9));
        if (subjects.back() == "first") {
            EXPECT_EQ(m.rcptTo, (std::vector<std::string>{"<eva@x.test>", "<petr@y.test>"}));
        }
    }
    // Sorted because the order in which the queue is visited is not part of what is tested.
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"composed", "first", "second pass"}));

    // Sent: header and address records in the sent folder, nothing left queued.
    for (const char* id : {"0000000a", "0000000b"}) {
        EXPECT_FALSE(Queued(id)) << id;
        EXPECT_FALSE(PathExists(queue_ + id + ".adr")) << id;
        EXPECT_FALSE(PathExists(queue_ + id + ".dat")) << id;
        EXPECT_TRUE(PathExists(Sent() + id + ".adr")) << id;
        rz::ZasRecord r = ReadRecord(Sent() + id + ".zas");
        // The in-progress bit must be gone from the filed record, while the attempt stays counted
        // and dated. A bit left set would make a finished message look as if a call were still
        // working on it.
        EXPECT_EQ(rz::GetU16(r.bytes, rz::zas::ZasFlags) & rz::zas::kSending, 0) << id;
        EXPECT_EQ(r.bytes[rz::zas::AttemptCount.offset], 1) << id;
        EXPECT_NE(rz::GetU32(r.bytes, rz::zas::LastAttemptTime), 0u) << id;
    }
    // A message from the second folder is filed in the same sent folder as the others.
    EXPECT_FALSE(PathExists(queue_ + "internet.d/0000000c.zas"));
    EXPECT_TRUE(PathExists(Sent() + "0000000c.zas"));
    // Left alone: another user's, a message not yet due, another kind.
    for (const char* id : {"0000000d", "0000000e", "0000000f"}) {
        EXPECT_TRUE(Queued(id)) << id;
        // A count of zero shows that these were passed over before any attempt was recorded, not
        // tried and put back.
        EXPECT_EQ(ReadRecord(queue_ + id + ".zas").bytes[rz::zas::AttemptCount.offset], 0) << id;
    }
    EXPECT_TRUE(host_.Saw(Cz("Zpracovávám zásilku 0000000a.zas...")));
    EXPECT_TRUE(host_.Saw(Cz("Připravuji zásilku pro odeslání...")));
    EXPECT_TRUE(host_.boxes.empty());
}

// Each message's files are read and written with the mode its own record
// names, whatever the message before it in the same call used: stream,
// double DES and mixed stream messages of one walk (in the folder's
// order), the prepared texts read, one composed by the call, and the
// address files copied into the sent folder.
TEST_F(OutgoingQueueTest, MessagesOfDifferentModesInOneCallEachUseTheirOwnMode) {
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    sink->Clear();
    struct Case {
        const char* id;
        uint8_t mode;
        const char* subject;   // "" composed by the call
        const char* recipient;
    } cases[] = {
        {"00000021", rz::kModeStream, "stream", "eva@x.test"},
        {"00000022", rz::kModeDoubleDes, "double DES", "petr@y.test"},
        {"00000023", rz::kModeDoubleDes, "", "karel@z.test"},
        {"00000024", rz::kModeStream, "stream again", "jana@x.test"},
        {"00000025", rz::kModeStreamMixed, "mixed", "ota@y.test"},
    };
    for (const Case& c : cases) {
        QueuedMessageSpec m;
        m.id = c.id;
        m.cipherMode = c.mode;
        m.recipients = {c.recipient};
        if (*c.subject) m.dat = Text(c.subject, std::string("Body of ") + c.id + ".\r\n");
        WriteQueuedMessage(queue_, m);
    }

    EXPECT_EQ(Send(sink->address()), rz::kSendDone);
    ASSERT_TRUE(sink->WaitForMessages(std::size(cases), 5000));
    std::vector<SinkMessage> got = sink->Messages();
    ASSERT_EQ(got.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The text arrived as it was written, to the message's own recipient.
        const SinkMessage* arrived = nullptr;
        for (const SinkMessage& m : got)
            if (m.rcptTo == std::vector<std::string>{std::string("<") + c.recipient + ">"}) arrived = &m;
        ASSERT_NE(arrived, nullptr);
        std::string subject = *c.subject ? c.subject : "composed";
        std::string body = *c.subject ? std::string("Body of ") + c.id + ".\r\n" : "Hello.\r\n";
        EXPECT_NE(arrived->text.find(WithLf(Text(subject, body))), std::string::npos) << arrived->text;
        // Filed: the sent folder's address file in the message's mode.
        EXPECT_FALSE(Queued(c.id));
        std::vector<rz::MessageAddress> addresses;
        ASSERT_EQ(rz::MessageFiles(Sent() + c.id, QueueCipher(c.mode)).ReadAddresses(&addresses, 10),
                  rz::kAddressListRead);
        ASSERT_EQ(addresses.size(), 2u);
        EXPECT_EQ(addresses[0].address, "jan@po.test");
        EXPECT_EQ(addresses[1].address, c.recipient);
    }
}

// Two routes to the envelope sender must end at the same external address: from the sender stored
// with the message, and from the owner's Internet name when the message gives none. In both cases
// the mapping is applied last.
TEST_F(OutgoingQueueTest, EnvelopeSenderIsTheMappedOriginatorOrElseTheOwner) {
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    sink->Clear();
    // The owner's Internet name, and a mapping of the internal address to
    // an external one.
    rz::BoxOptions options;
    options.internetNames = {"jan@po.test"};
    std::string key, error;
    ASSERT_EQ(rz::AddUser(root_.path().c_str(), "jan00001", 0, options, &key, &error), 0) << error;
    // The internal address stands on the left and the external one on the right. The file is
    // written before Send, which has to pick it up during the call.
    WriteFileBytes(root_ / "kelt.amp", "jan@po.test jan.novak@public.example\n");
    QueuedMessageSpec withSender;
    withSender.id = "00000021";
    withSender.dat = Text("with sender");
    QueuedMessageSpec noSender;
    noSender.id = "00000022";
    noSender.sender = "";
    noSender.dat = Text("no sender");
    WriteQueuedMessage(queue_, withSender);
    WriteQueuedMessage(queue_, noSender);
    EXPECT_EQ(Send(sink->address()), rz::kSendDone);
    ASSERT_TRUE(sink->WaitForMessages(2, 5000));
    for (const SinkMessage& m : sink->Messages()) EXPECT_EQ(m.mailFrom, "<jan.novak@public.example>");
    EXPECT_FALSE(Queued("00000021"));
    EXPECT_FALSE(Queued("00000022"));
    rz::ReleaseAddressMappings();
}

// Four reasons to give a message up before any connection is made. Nothing listens on the chosen
// port and the unreachable server test shows that a failed connection changes the return code, so
// kSendDone here means that no session was tried.
TEST_F(OutgoingQueueTest, ExpiredAndUnpreparableMessagesAreSetAsideWithTheBox) {
    struct Case {
        const char* name;
        QueuedMessageSpec spec;
        rz::ComposeFunction compose;
        const char* reason;
    } cases[] = {
        {"expired", {}, FakeCompose, "Překročeno koncové datum odeslání."},
        {"composer failed", {}, FailingCompose, "Chyba při přípravě zásilky (6)."},
        {"no recipient", {}, FakeCompose, "Chybná adresovací informace."},
        {"no sender", {}, FakeCompose, "Chybná adresovací informace."},
    };
    cases[0].spec.notAfter = kLongAgo;
    cases[0].spec.dat = Text("expired");
    cases[2].spec.recipients = {};
    // An address is present, but not one meant for this box. The message must therefore be treated
    // as having no recipient, although its address file is not empty.
    cases[2].spec.notForThisBox = {"x@y.test"};
    cases[3].spec.sender = "";
    for (Case& c : cases) {
        host_.boxes.clear();
        c.spec.subject = Cz("Předmět");
        // Converts the subject in place, so the record holds the store's encoding. The box and the
        // notice are expected in the form that Cz gives, which checks the conversion back.
        rz::ToStoreFromCp1250(&c.spec.subject[0]);
        WriteQueuedMessage(queue_, c.spec);
        settings_.compose = c.compose;
        // No server is needed: nothing is sent.
        EXPECT_EQ(Send("127.0.0.1:" + std::to_string(FreeLoopbackPort())), rz::kSendDone) << c.name;
        EXPECT_FALSE(Queued(c.spec.id)) << c.name;
        // The trailing slash marks a folder in this listing. With the set-aside folder as the
        // single entry, no header, address or text file can have been left behind.
        EXPECT_TRUE(FolderNames(queue_).size() == 1 && FolderNames(queue_)[0] == "odstaven/")
            << c.name << ": nothing of the message stays queued";
        rz::ZasRecord r = ReadRecord(Aside() + c.spec.id + ".zas");
        EXPECT_EQ(rz::GetU16(r.bytes, rz::zas::ZasFlags) & rz::zas::kSending, 0) << c.name;
        EXPECT_TRUE(PathExists(Aside() + c.spec.id + ".adr")) << c.name;
        ASSERT_EQ(host_.boxes.size(), 1u) << c.name;
        // The box text is built from the message's date and time, the recipient's name, the
        // subject in quotes, a fixed line and then the reason, so a change to any of these parts
        // shows up here.
        EXPECT_EQ(host_.boxes[0].first,
                  Cz((std::string("1.6.2026 10:05 Eva Adresatka 'Předmět'\nZásilka byla odložena:\n") + c.reason).c_str()))
            << c.name;
        EXPECT_EQ(host_.boxes[0].second, Cz("Odložení zásilky")) << c.name;
        // The owner's notice, for the ordinary delivery into the mailbox.
        std::vector<Notice> notices = Notices(incoming_);
        ASSERT_EQ(notices.size(), 1u) << c.name;
        // The owner appears twice on the P line and no Internet address is given, so the notice
        // takes the local route into the mailbox.
        EXPECT_EQ(notices[0].xFile, "XFILE\r\nP JAN00001 JAN00001\r\n") << c.name;
        EXPECT_NE(notices[0].text.find(Cz(c.reason)), std::string::npos) << c.name;
        EXPECT_NE(notices[0].text.find(Cz("Zásilka byla odložena:")), std::string::npos) << c.name;
        EXPECT_NE(notices[0].text.find(Cz("1.6.2026 10:05 Eva Adresatka 'Předmět'")), std::string::npos) << c.name;
        // The cases share the same default message id. Without this clean-up a notice or a
        // set-aside file from one case could satisfy the checks of the next.
        std::filesystem::remove_all(incoming_);
        std::filesystem::create_directories(incoming_);
        std::filesystem::remove_all(Aside());
    }
}

// A connection dropped while the text goes out: the message stays queued,
// nothing of it is filed as sent, and the call goes on.
TEST_F(OutgoingQueueTest, ConnectionDroppedDuringDataKeepsTheMessage) {
    Script s = SmtpGreeting();
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "354 go\r\n");
    // The server takes only 100 bytes of the text and then resets the connection. The body is 1
    // MiB so that the client is very likely still writing when that happens.
    s.push_back(S::Read(100));
    s.push_back(S::Reset());
    ScriptedServer server(s);
    QueuedMessageSpec m;
    m.dat = Text("dropped", std::string(1 << 20, 'd') + "\r\n");
    WriteQueuedMessage(queue_, m);
    // Losing the connection in the middle of a message is that message's failure, not the call's:
    // the result is kSendDone, unlike a server that cannot be reached at all.
    EXPECT_EQ(Send(server.HostPort()), rz::kSendDone);
    ASSERT_TRUE(Queued(m.id));
    EXPECT_FALSE(PathExists(Sent() + m.id + ".zas"));
    rz::ZasRecord r = ReadRecord(queue_ + m.id + ".zas");
    EXPECT_EQ(rz::GetU16(r.bytes, rz::zas::ZasFlags) & rz::zas::kSending, 0);
    // The attempt is counted although nothing was delivered, and the in-progress bit is cleared so
    // that a later call can take the message again.
    EXPECT_EQ(r.bytes[rz::zas::AttemptCount.offset], 1);
    EXPECT_TRUE(host_.SawPrefix("WSASocketError: "));
}

// A message that cannot be copied to the set-aside folder stays whole in
// the queue, its record rewritten there, and no notice claims otherwise.
TEST_F(OutgoingQueueTest, FailedSetAsideLeavesTheMessageQueued) {
    std::filesystem::create_directories(queue_);
    // A plain file occupies the name of the set-aside folder, so the folder cannot be created and
    // the copy must fail.
    WriteFileBytes(queue_ + "odstaven", "not a folder");
    ASSERT_TRUE(std::filesystem::is_regular_file(queue_ + "odstaven"));
    QueuedMessageSpec m;
    m.notAfter = kLongAgo;
    m.dat = Text("cannot move");
    WriteQueuedMessage(queue_, m);
    EXPECT_EQ(Send("127.0.0.1:1"), rz::kSendDone);
    EXPECT_TRUE(Queued(m.id));
    EXPECT_TRUE(PathExists(queue_ + m.id + ".adr"));
    EXPECT_TRUE(PathExists(queue_ + m.id + ".dat"));
    rz::ZasRecord r = ReadRecord(queue_ + m.id + ".zas");
    // The route and the end date must survive the rewriting of the record. The message therefore
    // stays as expired as it was, and its fate is still open for a later call.
    EXPECT_EQ(r.bytes[rz::zas::Route.offset], 'D');
    EXPECT_EQ(rz::GetU32(r.bytes, rz::zas::NotAfter), kLongAgo);
    EXPECT_TRUE(Notices(incoming_).empty());
    // The box and the notice both tell the owner that the message was set aside, so they may only
    // follow a successful move.
    EXPECT_TRUE(host_.boxes.empty());
}

// Each send result: sent, kept (attempt recorded) or set aside (no box).
TEST_F(OutgoingQueueTest, SendResultsDecideWhereTheMessageGoes) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;  // MAIL, RCPT, DATA, text
        const char* where;                 // "sent", "queued", "aside"
    } cases[] = {
        {"MAIL FROM refused", {"451 later"}, "queued"},
        {"recipient refused for now", {"250 ok", "450 later"}, "queued"},
        {"recipient refused for good", {"250 ok", "550 unknown"}, "aside"},
        {"DATA refused", {"250 ok", "250 ok", "451 not now"}, "queued"},
        {"451 after the dot", {"250 ok", "250 ok", "354 go", "451 try later"}, "queued"},
        {"552 after the dot", {"250 ok", "250 ok", "354 go", "552 too big"}, "aside"},
    };
    for (Case& c : cases) {
        Script s = SmtpGreeting();
        for (size_t i = 0; i < c.replies.size(); ++i) {
            // Index 3 is the answer to the text, which the server may give only after the closing
            // dot. The earlier entries each answer a single command line.
            if (i == 3) SmtpTextReply(&s, c.replies[i] + "\r\n");
            else SmtpReply(&s, c.replies[i] + "\r\n");
        }
        // A refusal at MAIL or RCPT is followed by a reset, which needs an answer of its own. With
        // {"250 ok", "450 later"} the size is 2 and the reset reply is added; with "451 not now"
        // to DATA the size is 3 and the client goes straight to QUIT.
        if (c.replies.size() <= 2) SmtpReply(&s, "250 reset\r\n");
        SmtpReply(&s, "221 bye\r\n");
        ScriptedServer server(s);
        QueuedMessageSpec m;
        m.dat = Text(c.name);
        WriteQueuedMessage(queue_, m);
        EXPECT_EQ(Send(server.HostPort()), rz::kSendDone) << c.name;
        // The queue is looked at first, so a message both kept and copied elsewhere is reported as
        // "queued". "lost" means that its header was found in none of the three folders.
        std::string where = Queued(m.id) ? "queued" : PathExists(Aside() + m.id + ".zas") ? "aside"
                            : PathExists(Sent() + m.id + ".zas")                          ? "sent"
                                                                                          : "lost";
        EXPECT_EQ(where, c.where) << c.name;
        if (where == "queued") {
            rz::ZasRecord r = ReadRecord(queue_ + m.id + ".zas");
            EXPECT_EQ(rz::GetU16(r.bytes, rz::zas::ZasFlags) & rz::zas::kSending, 0) << c.name;
            EXPECT_EQ(r.bytes[rz::zas::AttemptCount.offset], 1) << c.name;
            EXPECT_NE(rz::GetU32(r.bytes, rz::zas::LastAttemptTime), 0u) << c.name;
            EXPECT_TRUE(PathExists(queue_ + m.id + ".dat")) << c.name << ": the prepared text is kept";
        }
        EXPECT_TRUE(host_.boxes.empty()) << c.name;
        // Only giving a message up is reported to the owner; a message that will be tried again
        // causes no notice.
        EXPECT_EQ(Notices(incoming_).size(), where == "aside" ? 1u : 0u) << c.name;
        std::filesystem::remove_all(incoming_);
        std::filesystem::create_directories(incoming_);
        // The server runs on its own, so its script has to finish before the received text is
        // searched. Otherwise QUIT might not have been recorded yet.
        server.WaitScriptsDone(3000);
        EXPECT_NE(server.Received().find("QUIT\r\n"), std::string::npos) << c.name;
        // The next case uses the same message id, so the queue folder is emptied completely;
        // WriteQueuedMessage puts the next message there.
        std::filesystem::remove_all(queue_);
        std::filesystem::remove_all(Aside());
    }
}

// Of three recipients one is refused: the message counts as sent, and the
// owner learns which address was refused and what the server said.
TEST_F(OutgoingQueueTest, PartlyRefusedMessageIsSentAndTheOwnerToldWhoMissedIt) {
    Script s = SmtpGreeting();
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "550 5.1.1 <b@x.test>: no such user\r\n");
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "354 go\r\n");
    SmtpTextReply(&s, "250 queued\r\n");
    SmtpReply(&s, "221 bye\r\n");
    ScriptedServer server(s);
    QueuedMessageSpec m;
    m.recipients = {"a@x.test", "b@x.test", "c@x.test"};
    m.dat = Text("partly");
    WriteQueuedMessage(queue_, m);
    EXPECT_EQ(Send(server.HostPort()), rz::kSendDone);
    EXPECT_FALSE(Queued(m.id));
    EXPECT_TRUE(PathExists(Sent() + m.id + ".zas"));
    std::vector<Notice> notices = Notices(incoming_);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].xFile, "XFILE\r\nP JAN00001 JAN00001\r\n");
    EXPECT_NE(notices[0].text.find("To: jan@po.test\r\n"), std::string::npos);
    // The line names the refused address, then the server as host and port, then the reply word
    // for word, so the owner can see who refused and why.
    EXPECT_NE(notices[0].text.find("  <b@x.test>: " + server.HostPort() + ": 550 5.1.1 <b@x.test>: no such user\r\n"),
              std::string::npos)
        << notices[0].text;
    // An address the server accepted must not be listed, or the owner might send to it a second
    // time.
    EXPECT_EQ(notices[0].text.find("a@x.test"), std::string::npos);

    // The ordinary delivery of the incoming queue stores it in the owner's
    // mailbox.
    rz::ProcessInternetIN();
    EXPECT_TRUE(Notices(incoming_).empty());
    int stored = 0;
    // Counts header records in the user's folder. The length test comes first and requires a stem
    // before ".zas", which also keeps the subtraction of 4 from wrapping.
    for (const std::string& n : FolderNames(incoming_)) stored += n.size() > 4 && n.substr(n.size() - 4) == ".zas";
    EXPECT_EQ(stored, 1);
}

// The archived copy of a message gets its final header record once it is
// sent (the sending confirmation).
TEST_F(OutgoingQueueTest, SentMessageIsConfirmedInTheArchive) {
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    QueuedMessageSpec m;
    m.id = "0000c0de";
    m.dat = Text("archived");
    WriteQueuedMessage(queue_, m);
    // The workstation archived it when it was queued.
    rz::ZasRecord record = ReadRecord(queue_ + m.id + ".zas");
    rz::SetPascalField(record.bytes, rz::zas::SourceOffice, "TESTPO");
    ASSERT_EQ(rz::ArchiveMessage(record.bytes, (queue_ + m.id).c_str(), 1, 0, 0), rz::kArchiveMessageDone);
    char letter = static_cast<char>(record.bytes[rz::zas::ArchivePart.offset]);
    ASSERT_EQ(rz::WriteZasFile((queue_ + m.id + ".zas").c_str(), QueueCipher(0).keys, record), 0);

    EXPECT_EQ(Send(sink->address()), rz::kSendDone);
    rz::ZasRecord filed = ReadRecord(Sent() + m.id + ".zas");
    EXPECT_EQ(filed.bytes[rz::zas::AttemptCount.offset], 1);

    uint16_t date = static_cast<uint16_t>(rz::GetU32(record.bytes, rz::zas::CreatedTime) >> 16);
    ASSERT_EQ(rz::OpenArchive(date, letter, rz::kArchiveRead), rz::kArchiveOpen);
    struct Found {
        uint32_t offset = 0;
        bool seen = false;
    } found;
    rz::ForEachArchiveEntry(
        [](void* c, const rz::ArchiveIndexEntry& e) {
            if (!e.isKey && std::string(e.name) == "0000C0DE.ZAS") {
                static_cast<Found*>(c)->offset = e.offset;
                static_cast<Found*>(c)->seen = true;
            }
            return true;
        },
        &found);
    std::string archived;
    if (found.seen) {
        rz::RestoreArchiveRecord(
            found.offset,
            [](void* c, const uint8_t* d, unsigned n) {
                static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
                return 0;
            },
            &archived, nullptr);
    }
    rz::CloseArchive(true);
    ASSERT_TRUE(found.seen);
    EXPECT_TRUE(archived == std::string(reinterpret_cast<const char*>(filed.bytes), rz::kZasRecordSize))
        << "the archive holds the record as filed";
}

// Without a session there is no point in trying further messages, so the call ends at the first
// failure. The return value adds the cause to a base, which lets a caller tell a session failure
// from the other results.
TEST_F(OutgoingQueueTest, UnreachableServerEndsTheCallAndKeepsTheMessage) {
    for (const char* id : {"00000001", "00000002"}) {
        QueuedMessageSpec m;
        m.id = id;
        m.dat = Text(id);
        WriteQueuedMessage(queue_, m);
    }
    EXPECT_EQ(Send("127.0.0.1:" + std::to_string(FreeLoopbackPort())), rz::kSendSessionBase + rz::kSmtpOpenConnectFailed);
    // The attempts are summed over both messages, so the test does not depend on which one is
    // visited first. A sum of 2 would mean that the call went on after the failed connection.
    int attempted = 0;
    for (const char* id : {"00000001", "00000002"}) {
        ASSERT_TRUE(Queued(id));
        rz::ZasRecord r = ReadRecord(queue_ + id + ".zas");
        EXPECT_EQ(rz::GetU16(r.bytes, rz::zas::ZasFlags) & rz::zas::kSending, 0);
        attempted += r.bytes[rz::zas::AttemptCount.offset];
        if (r.bytes[rz::zas::AttemptCount.offset]) {
            EXPECT_NE(rz::GetU32(r.bytes, rz::zas::LastAttemptTime), 0u);
        }
    }
    EXPECT_EQ(attempted, 1) << "the rest of the queue is not visited";
}

TEST_F(OutgoingQueueTest, WaitForArchivingIsBounded) {
    QueuedMessageSpec m;
    // 0xFF is the mark for a message whose archiving is still under way; the driver has to hold
    // back until it changes.
    m.archivePart = 0xFF;
    m.dat = Text("waiting");
    WriteQueuedMessage(queue_, m);
    settings_.archiveWaitMs = 2500;
    uint32_t start = plat::TickCount();
    EXPECT_EQ(Send("127.0.0.1:1"), rz::kSendDone);
    // Measured with the tick counter, not with the clock fixed in SetUp. The unsigned difference
    // stays right even if the counter wraps. The upper bound is generous so that a slow machine
    // does not fail the test.
    uint32_t took = plat::TickCount() - start;
    EXPECT_GE(took, 2500u);
    EXPECT_LT(took, 10000u);
    int rounds = 0;
    for (const std::string& t : host_.texts) rounds += t == Cz("Čekám na zaarchivování zásilky...");
    EXPECT_GE(rounds, 2);
    EXPECT_TRUE(Queued(m.id));
    // Waiting in vain is not an attempt: the count stays at 0 and the message can be taken by the
    // next call.
    EXPECT_EQ(ReadRecord(queue_ + m.id + ".zas").bytes[rz::zas::AttemptCount.offset], 0);
}

TEST_F(OutgoingQueueTest, WaitingEndsWhenTheMarkChangesOrTheHostInterrupts) {
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    QueuedMessageSpec m;
    m.archivePart = 0xFF;
    m.dat = Text("archived meanwhile");
    WriteQueuedMessage(queue_, m);
    // The workstation finishes archiving while the call waits.
    host_.onPump = [&] {
        if (host_.pumps < 50) return;
        rz::ZasRecord r = ReadRecord(queue_ + m.id + ".zas");
        if (r.bytes[rz::zas::ArchivePart.offset] != 0xFF) return;
        r.bytes[rz::zas::ArchivePart.offset] = '@';
        rz::WriteZasFile((queue_ + m.id + ".zas").c_str(), QueueCipher(0).keys, r);
    };
    EXPECT_EQ(Send(sink->address()), rz::kSendDone);
    EXPECT_FALSE(Queued(m.id));
    EXPECT_TRUE(PathExists(Sent() + m.id + ".zas"));

    QueuedMessageSpec stuck;
    stuck.id = "0000beef";
    stuck.archivePart = 0xFF;
    WriteQueuedMessage(queue_, stuck);
    host_.onPump = [&] {
        if (host_.pumps > 20) rz::InterruptionFlag = 1;
    };
    EXPECT_EQ(Send(sink->address()), rz::kSendInterrupted);
    EXPECT_TRUE(Queued(stuck.id));
}

TEST_F(OutgoingQueueTest, InterruptionDuringTheTransferKeepsTheMessage) {
    Script s = SmtpGreeting();
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "354 go\r\n");
    s.push_back(S::ReadUntil("\r\n.\r\n"));
    // The final reply is held back for five seconds, so the interruption arrives while the message
    // has not been confirmed. Without that confirmation it may not be filed as sent, even though
    // the server has read the whole text.
    s.push_back(S::Pause(5000));
    s.push_back(S::Send("250 queued\r\n"));
    ScriptedServer server(s);
    QueuedMessageSpec m;
    m.dat = Text("interrupted");
    WriteQueuedMessage(queue_, m);
    host_.onPump = [] { rz::InterruptionFlag = 1; };
    EXPECT_EQ(Send(server.HostPort()), rz::kSendInterrupted);
    host_.onPump = nullptr;
    ASSERT_TRUE(Queued(m.id));
    EXPECT_FALSE(PathExists(Sent() + m.id + ".zas"));
    rz::ZasRecord r = ReadRecord(queue_ + m.id + ".zas");
    EXPECT_EQ(rz::GetU16(r.bytes, rz::zas::ZasFlags) & rz::zas::kSending, 0);
    // An interrupted transfer counts as an attempt, unlike an interrupted or expired wait for
    // archiving.
    EXPECT_EQ(r.bytes[rz::zas::AttemptCount.offset], 1);
}

// A reset that fails destroys the session; the message is kept like any
// retryable failure and the next one opens a new session.
TEST_F(OutgoingQueueTest, SessionLostInAResetIsOpenedAgain) {
    Script first = SmtpGreeting();
    SmtpReply(&first, "451 sender later\r\n");
    // The client's reset command is read but not answered; the connection is broken instead. The
    // refused sender alone would have left the session usable for the next message.
    first.push_back(S::ReadLine());
    first.push_back(S::Reset());
    Script second = SmtpGreeting();
    Accept(&second);
    SmtpReply(&second, "221 bye\r\n");
    ScriptedServer server({first, second}, PerConnection{});
    for (const char* id : {"00000001", "00000002"}) {
        QueuedMessageSpec m;
        m.id = id;
        m.dat = Text(id);
        WriteQueuedMessage(queue_, m);
    }
    EXPECT_EQ(Send(server.HostPort()), rz::kSendDone);
    // Two connections prove that the second message did not reuse the broken session. The counts
    // below leave open which of the two messages met the refusal.
    EXPECT_EQ(server.Accepted(), 2);
    int queued = 0, sent = 0;
    for (const char* id : {"00000001", "00000002"}) {
        queued += Queued(id);
        sent += PathExists(Sent() + id + ".zas");
    }
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(sent, 1);
}

TEST_F(OutgoingQueueTest, LockedMessageIsSkipped) {
    QueuedMessageSpec m;
    m.dat = Text("locked");
    WriteQueuedMessage(queue_, m);
    rz::StoreFile other(QueueCipher(rz::kModeStream), (queue_ + m.id + ".zas").c_str(), plat::kRdWr | plat::kBinary);
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(rz::LockRegion(other.get(), rz::kMessageLockStart, rz::kMessageLockLength), 1);
    EXPECT_EQ(Send("127.0.0.1:1"), rz::kSendDone);
    EXPECT_TRUE(Queued(m.id));
    EXPECT_EQ(ReadRecord(queue_ + m.id + ".zas").bytes[rz::zas::AttemptCount.offset], 0);
}

TEST_F(OutgoingQueueTest, NotificationsOfTheIncomingSideGoOverTheSession) {
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    sink->Clear();
    WriteFileBytes(incoming_ + "00c0ffee.dat", "From: mailer@po.test\nTo: someone@x.test\nSubject: Delivery Notification\n\nDelivered.\n");
    // The S line supplies the envelope sender and the R line the recipient; both are checked
    // against what the sink received. The second pair of files has neither line, so it cannot be
    // sent and must be moved to "odlozeno/" with its text.
    WriteFileBytes(incoming_ + "00c0ffee.xq", "S mailer@po.test\nR someone@x.test\nTS 1781000000\nV Delivery Notification\n");
    WriteFileBytes(incoming_ + "00bad000.dat", "Subject: x\n\nno envelope\n");
    WriteFileBytes(incoming_ + "00bad000.xq", "TS 1\n");
    EXPECT_EQ(Send(sink->address()), rz::kSendDone);
    ASSERT_TRUE(sink->WaitForMessages(1, 5000));
    std::vector<SinkMessage> got = sink->Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mailFrom, "<mailer@po.test>");
    EXPECT_EQ(got[0].rcptTo, (std::vector<std::string>{"<someone@x.test>"}));
    EXPECT_NE(got[0].text.find("Delivered.\n"), std::string::npos);
    EXPECT_FALSE(PathExists(incoming_ + "00c0ffee.dat"));
    EXPECT_FALSE(PathExists(incoming_ + "00c0ffee.xq"));
    EXPECT_TRUE(PathExists(incoming_ + "odlozeno/00bad000.xq"));
    EXPECT_TRUE(PathExists(incoming_ + "odlozeno/00bad000.dat"));

    // Refused for good: postponed; refused for now: kept.
    for (auto [option, postponed] : {std::pair<const char*, bool>{"-f", true}, {"-r", false}}) {
        // With smtp-sink, -f rejects the named command with a permanent error and -r with a
        // temporary one. The first must move the notification away, the second must leave it for
        // another call; in both cases the call itself still ends with kSendDone.
        SmtpSinkServer refusing;
        ASSERT_TRUE(refusing.Start({option, "RCPT"})) << refusing.error();
        WriteFileBytes(incoming_ + "00c0ffe1.dat", "Subject: n\n\nx\n");
        WriteFileBytes(incoming_ + "00c0ffe1.xq", "S mailer@po.test\nR nobody@x.test\n");
        EXPECT_EQ(Send(refusing.address()), rz::kSendDone);
        EXPECT_EQ(PathExists(incoming_ + "odlozeno/00c0ffe1.xq"), postponed) << option;
        EXPECT_EQ(PathExists(incoming_ + "00c0ffe1.xq"), !postponed) << option;
        // Removed so that the file postponed in the -f round is not mistaken for a result of the
        // -r round.
        std::filesystem::remove_all(incoming_ + "odlozeno");
    }
}

}  // namespace
}  // namespace rztest
