// The SMTP client against Postfix's smtp-sink on 127.0.0.1: several
// messages over one session arrive as they were prepared (store files and
// plain files, dots, line ends, long lines), and the sink's refusals of
// recipients and of the text are classified as the client's results say.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/cp1250.h"
#include "net/connection.h"
#include "outgoing/smtp_client.h"
#include "outgoing_helpers.h"
#include "platform/files.h"
#include "store/key_set.h"
#include "store/store_file.h"
#include "support/smtp_sink_server.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

// Adds to the shared outgoing fixture a temporary folder for the message files. GoogleTest builds
// a new fixture object for each TEST_F, so no file passes from one test to the next.
class SmtpClientPeerTest : public OutgoingTest {
protected:
    std::string Prepared(const std::string& name, const std::string& text) {
        std::string path = dir_ / name;
        WriteFileBytes(path, text);
        return path;
    }
    TempDir dir_;
};

// The line end belongs to the search string so that a subject matches only as a whole: "dot" would
// not find "Subject: dots". The result points into messages, so the vector must outlive it
// unchanged; a subject not found gives null.
const SinkMessage* WithSubject(const std::vector<SinkMessage>& messages, const std::string& subject) {
    for (const SinkMessage& m : messages)
        if (m.text.find("Subject: " + subject + "\n") != std::string::npos) return &m;
    return nullptr;
}

TEST_F(SmtpClientPeerTest, MessagesOfOneSessionArriveAsPrepared) {
    SmtpSinkServer* sink = SharedSink();
    ASSERT_NE(sink, nullptr);
    // The sink is shared, so what it holds from before is dropped first; the count of exactly four
    // below depends on it.
    sink->Clear();
    const std::string longLine(30000, 'L');
    struct Message {
        std::string subject;
        std::string text;
        std::vector<std::string> recipients;
        bool storeFile;
    } messages[] = {
        {"plain", "Subject: plain\r\nTo: a@x.test\r\n\r\nHello.\r\n", {"a@x.test"}, false},
        {"dots", "Subject: dots\n\n.\n..\n.leading\nend.\n", {"b@x.test", "c@x.test"}, false},
        {"long", "Subject: long\r\n\r\n" + longLine + "\r\n." + longLine + "\r\n", {"d@x.test"}, false},
        {"stored", "Subject: stored\r\n\r\nfrom a store file\r\n", {"e@x.test"}, true},
    };
    rz::StoreCipher cipher;   // the stored message's keys and mode
    rz::ConnHandle handle = 0;
    // The session is opened once, outside the loop: all four messages have to go through the same
    // handle.
    ASSERT_EQ(rz::SmtpOpenSession(&handle, sink->address().c_str(), &host_.window, nullptr, kStatusMessage, false),
              rz::kSmtpOpenOk);
    for (Message& m : messages) {
        std::string path = dir_ / (m.subject + ".dat");
        if (m.storeFile) {
            // Written through the store-file layer in a scrambling mode, as a
            // queued message's prepared text is.
            static const uint8_t kKey[] = "\x10" "ABCDEFGHIJKLMNOP";
            // The key literal is split after its first byte because a hex escape takes in every
            // hex digit that follows, and the letters A to F would count as such.
            cipher = rz::MakeStoreCipher(kKey, 0, rz::kModeStream);
            rz::StoreFile f(cipher, path.c_str(),
                            plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
            ASSERT_TRUE(f.ok());
            // The write call gets a writable buffer, so it is given a copy; m.text stays as the
            // expected text for the comparisons below.
            std::string copy = m.text;
            ASSERT_EQ(rz::WriteStoreFile(f.get(), copy.data(), static_cast<unsigned>(copy.size())),
                      static_cast<int>(copy.size()));
            // The bytes on disk must differ from the text. Otherwise the message would arrive
            // intact even if the client ignored the cipher it is given.
            ASSERT_NE(ReadFileBytes(path), m.text);
        } else {
            WriteFileBytes(path, m.text);
        }
        rz::SmtpRecipientList list;
        AddRecipients(&list, m.recipients);
        EXPECT_EQ(rz::SmtpSendMessage(handle, "owner@po.test", &list, path.c_str(), m.storeFile ? &cipher : nullptr, true),
                  rz::kSmtpSent)
            << m.subject;
        for (rz::SmtpRecipient* r = list.head; r != nullptr; r = r->next) EXPECT_EQ(r->outcome, rz::kSmtpAccepted);
    }
    EXPECT_EQ(rz::SmtpCloseSession(handle), rz::kSmtpDone);
    ASSERT_TRUE(sink->WaitForMessages(4, 5000));
    std::vector<SinkMessage> got = sink->Messages();
    ASSERT_EQ(got.size(), 4u);
    for (Message& m : messages) {
        // Messages are looked up by subject, so the order in which the sink lists them does not
        // matter.
        const SinkMessage* r = WithSubject(got, m.subject);
        ASSERT_NE(r, nullptr) << m.subject;
        EXPECT_EQ(r->mailFrom, "<owner@po.test>");
        std::vector<std::string> want;
        for (const std::string& a : m.recipients) want.push_back("<" + a + ">");
        EXPECT_EQ(r->rcptTo, want) << m.subject;
        // The sink's text has bare LF line ends, so the expected text is brought to LF too.
        // EXPECT_TRUE with a cut of 200 characters keeps the 30000-character lines out of a
        // failure report.
        EXPECT_TRUE(r->text == WithLf(m.text)) << m.subject << ": " << r->text.substr(0, 200);
    }
}

// The sink refusing every RCPT (hard and soft) or the final dot.
TEST_F(SmtpClientPeerTest, RefusalsOfTheSink) {
    // codeClass is the first digit of the reply code kept in each entry, 0 where none is kept. A
    // hard refusal of the dot is written into the entries, while a soft one shows only in the
    // result and leaves them accepted with code 0.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int result;
        int outcome;
        int codeClass;
    } cases[] = {
        {"RCPT hard", {"-f", "RCPT"}, rz::kSmtpRefused, rz::kSmtpRejected, 5},
        {"RCPT soft", {"-r", "RCPT"}, rz::kSmtpRefused, rz::kSmtpDeferred, 4},
        {"dot hard", {"-f", "."}, rz::kSmtpRefused, rz::kSmtpRejected, 5},
        {"dot soft", {"-r", "."}, rz::kSmtpTextDeferred, rz::kSmtpAccepted, 0},
        {"MAIL hard", {"-f", "MAIL"}, rz::kSmtpSenderRefused, rz::kSmtpAccepted, 0},
    };
    std::string path = Prepared("m.dat", "Subject: r\r\n\r\nbody\r\n");
    for (Case& c : cases) {
        SmtpSinkServer sink;
        ASSERT_TRUE(sink.Start(c.options)) << sink.error();
        rz::ConnHandle handle = 0;
        ASSERT_EQ(rz::SmtpOpenSession(&handle, sink.address().c_str(), &host_.window, nullptr, kStatusMessage, false),
                  rz::kSmtpOpenOk)
            << c.name;
        rz::SmtpRecipientList list;
        AddRecipients(&list, {"a@x.test", "b@x.test"});
        EXPECT_EQ(rz::SmtpSendMessage(handle, "owner@po.test", &list, path.c_str(), nullptr, false), c.result) << c.name;
        for (rz::SmtpRecipient* r = list.head; r != nullptr; r = r->next) {
            EXPECT_EQ(r->outcome, c.outcome) << c.name;
            // Integer division leaves the class: 550 / 100 is 5, 450 / 100 is 4, and an entry
            // without a reply stays 0.
            EXPECT_EQ(r->replyCode / 100, c.codeClass) << c.name;
            if (c.codeClass != 0) {
                EXPECT_EQ(r->server, sink.address()) << c.name;
                EXPECT_EQ(r->replyText.substr(0, 1), std::to_string(c.codeClass)) << c.name;
            }
        }
        // The session is still usable: it ends with QUIT.
        EXPECT_EQ(rz::SmtpCloseSession(handle), rz::kSmtpDone) << c.name;
        EXPECT_TRUE(host_.Saw(Cz(("SMTP spojení s '" + sink.address() + "' ukončeno.").c_str()))) << c.name;
    }
}

}  // namespace
}  // namespace rztest
