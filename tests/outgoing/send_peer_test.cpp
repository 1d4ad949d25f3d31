// A user's queue, composed and sent over one session to Postfix's smtp-sink:
// every message the sink stored reads back with Python's email package as
// it was queued (subject, addresses, letter, attachment bytes), the blind
// copy is in the envelope only, and the queue ends empty with the header
// and address records in the sent folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "outgoing/composer.h"
#include "outgoing/outgoing_queue.h"
#include "post/queue_files.h"
#include "outgoing_helpers.h"
#include "composer_helpers.h"
#include "store/adr_file.h"
#include "store/config.h"
#include "store/key_set.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using composertest::QueuedMessage;

// Queues three letters, has them composed during the send, and checks what the sink kept against
// the queued originals, paired by subject because the loop assumes no order. The fixture points
// the call state at its host window before the send, and the texts that window collects later show
// how many sessions were opened. The attachment comes from a linear congruential generator of
// which bits 23 to 30 are kept: the same size and seed give the same bytes on every run, so a
// failure can be repeated. The folders are checked last, after the send has returned.
std::string RandomBytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// office_ is built together with the fixture, so it exists before SetUp runs; host_ comes from the
// base class.
class SendPeerTest : public OutgoingTest {
protected:
    void SetUp() override {
        OutgoingTest::SetUp();
        rz::CurrentCall()->hostWindow = &host_.window;
        rz::CurrentCall()->statusMessage = kStatusMessage;
        ASSERT_EQ(rz::SetUpIncomingQueue((std::string(rz::PostOfficeFolder()) + "NOVAK/").c_str()), 0);
    }
    void TearDown() override {
        // The window belongs to the fixture, so the pointer is taken out of the call state before
        // the fixture goes away.
        rz::CurrentCall()->hostWindow = nullptr;
        OutgoingTest::TearDown();
    }
    composertest::OutgoingPostOffice office_;
};

TEST_F(SendPeerTest, QueueComposedAndSentOverOneSessionReadsBackAsQueued) {
    if (!composertest::HaveDebianPython()) GTEST_SKIP() << "Debian's /usr/bin/python3 is needed";
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    // The sink is shared with other tests; without clearing it, their messages would count towards
    // the three expected below.
    sink->Clear();
    // 70001 is more than 16 bits can count and leaves a remainder of 2 when divided by 3, so a
    // base64 form of it ends in a padded group.
    const std::string attachment = RandomBytes(70001, 7);
    std::vector<QueuedMessage> queued(3);
    queued[0].id = 0x00000101;
    queued[0].subject = "Plain letter";
    queued[0].letter = "Hello,\r\nthis is plain.\r\n";
    queued[1].id = 0x00000102;
    queued[1].subject = "Příliš žluťoučký kůň";
    queued[1].letter = "Úpěl ďábelské ódy.\r\n";
    // Code 4 selects ISO-8859-2. The strings here are UTF-8, so the text read back has to be
    // converted before it is compared.
    queued[1].charsetCode = 4;
    queued[2].id = 0x00000103;
    queued[2].subject = "With attachment";
    queued[2].letter = "See the file.\r\n";
    queued[2].attachments = {{"DATA.BIN", "data file.bin", attachment}};
    // Header records are written with the post office's key, as every
    // workstation writes them (WriteQueued does).
    for (QueuedMessage& m : queued) {
        // The originator becomes the envelope sender and the other three the envelope recipients,
        // in this order; flag 0 stands for an ordinary To address.
        m.addresses = {{"Jan Novák <jan.novak@example.cz>", rz::kAdrOriginator},
                       {"Petr Svoboda <petr@example.org>", 0},
                       {"Eva <eva@example.org>", rz::kAdrKindCc},
                       {"tajny@example.net", rz::kAdrKindBcc}};
        composertest::WriteQueued(office_, m);
    }

    rz::SendSettings settings;
    // The queue holds letters and attachments, not finished mail texts; the send calls this
    // function to build each text.
    settings.compose = rz::ComposeMessage;
    EXPECT_EQ(rz::SendQueuedMessages("NOVAK", sink->address().c_str(), &host_.window, nullptr, kStatusMessage,
                                     settings),
              rz::kSendDone);
    // The lambda runs only if the wait fails; it then adds the status texts and message boxes to
    // the failure report.
    ASSERT_TRUE(sink->WaitForMessages(3, 5000)) << [&] {
        std::string all;
        for (const std::string& t : host_.texts) all += t + "\n";
        for (const auto& b : host_.boxes) all += "BOX " + b.first + "\n";
        return all;
    }();
    std::vector<SinkMessage> got = sink->Messages();
    ASSERT_EQ(got.size(), 3u);
    // One session: one greeting, one HELO for all three.
    int opened = 0;
    // rfind with position 0 is a prefix test. A text counts only if it has both the opening words
    // and the closing "started" part, so the server address between them does not matter; a second
    // session would make the count 2.
    for (const std::string& t : host_.texts) opened += t.rfind(Cz("SMTP spojení s '"), 0) == 0 &&
                                                      t.find(Cz("' zahájeno.")) != std::string::npos;
    EXPECT_EQ(opened, 1);

    TempDir scratch;
    for (const SinkMessage& m : got) {
        EXPECT_EQ(m.mailFrom, "<jan.novak@example.cz>");
        EXPECT_EQ(m.rcptTo, (std::vector<std::string>{"<petr@example.org>", "<eva@example.org>",
                                                      "<tajny@example.net>"}));
        WriteFileBytes(scratch / "m.eml", m.text);
        composertest::OracleView view = composertest::ReadWithPython(scratch / "m.eml");
        ASSERT_TRUE(view.ok);
        // front() on an empty list would be undefined, but the streamed part is evaluated only
        // when the check has failed, and then the list has an entry.
        EXPECT_TRUE(view.defects.empty()) << view.defects.front();
        const QueuedMessage* q = nullptr;
        for (const QueuedMessage& c : queued)
            if (view.Header("Subject") == c.subject) q = &c;
        ASSERT_NE(q, nullptr) << view.Header("Subject");
        EXPECT_EQ(view.Addresses("to"), (std::vector<std::string>{"petr@example.org"}));
        EXPECT_EQ(view.Addresses("cc"), (std::vector<std::string>{"eva@example.org"}));
        EXPECT_EQ(view.HeaderCount("Bcc"), 0);
        EXPECT_EQ(m.text.find("tajny"), std::string::npos) << "the blind copy is in the envelope only";
        bool letterSeen = false, attachmentSeen = false;
        for (const composertest::OraclePart& p : view.parts) {
            if (p.type == "text/plain" && p.filename.empty()) {
                // The payload comes in the part's charset.
                std::string text = p.payload;
                // Only the single-byte charsets are converted; a payload in us-ascii or UTF-8 can
                // be compared with the UTF-8 original as it is.
                if (p.charset.rfind("iso-8859", 0) == 0 || p.charset.rfind("windows-", 0) == 0)
                    text = composertest::Iconv(p.payload, p.charset.c_str(), "UTF-8");
                // Carriage returns are dropped on both sides, so a change of line endings on the
                // way does not count as a difference.
                text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
                std::string want = q->letter;
                want.erase(std::remove(want.begin(), want.end(), '\r'), want.end());
                // Only the beginning is compared: anything that follows the letter in the same
                // part is accepted.
                EXPECT_EQ(text.substr(0, want.size()), want) << q->subject;
                letterSeen = true;
            }
            if (!p.filename.empty()) {
                EXPECT_EQ(p.filename, "data file.bin");
                // Comparing inside EXPECT_TRUE keeps a failure from printing 70001 binary bytes
                // twice.
                EXPECT_TRUE(p.payload == attachment) << "the attachment's bytes";
                attachmentSeen = true;
            }
        }
        EXPECT_TRUE(letterSeen) << q->subject;
        // This works both ways: the third message must have its attachment, and the first two must
        // have no named part.
        EXPECT_EQ(attachmentSeen, !q->attachments.empty()) << q->subject;
    }

    // The queue is empty; the sent folder holds the header and address records.
    std::vector<std::string> left = FolderNames(office_.queue());
    EXPECT_TRUE(left.empty()) << left.front();
    std::string sent = std::string(rz::MailServerFolder()) + "prackom/";
    // The full list is compared, so any further file kept for a message fails the test too; id
    // 0x101 gives the name 00000101.
    EXPECT_EQ(FolderNames(sent), (std::vector<std::string>{"00000101.adr", "00000101.zas", "00000102.adr",
                                                           "00000102.zas", "00000103.adr", "00000103.zas"}));
}

}  // namespace
}  // namespace rztest
