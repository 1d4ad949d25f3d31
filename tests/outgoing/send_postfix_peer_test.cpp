// Composed messages sent to a private Postfix and read back from its
// Maildir with Python's email package: a real MTA takes every form the
// composer writes, the session uses EHLO, PIPELINING and SIZE (a message
// over the server's limit is refused at MAIL FROM, before its text goes
// out), and per-recipient refusals for now and for good are told apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "composer_helpers.h"
#include "outgoing/composer.h"
#include "outgoing/smtp_client.h"
#include "outgoing_helpers.h"
#include "store/adr_file.h"
#include "store/config.h"
#include "store/store_file.h"
#include "support/postfix_server.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using composertest::QueuedMessage;

class PostfixSendTest : public OutgoingTest {
protected:
    void SetUp() override {
        OutgoingTest::SetUp();
        if (!composertest::HaveDebianPython()) GTEST_SKIP() << "Debian's /usr/bin/python3 is needed";
        PostfixServer::Options options;
        options.messageSizeLimit = 60000;
        options.recipientReplies = {{"later@example.net", "450 4.2.0 mailbox busy"},
                                    {"never@example.net", "550 5.1.1 no such user"}};
        if (!postfix_.Start(options)) GTEST_SKIP() << postfix_.error();
    }
    // Composes the message and sends it over a new session; the result.
    int ComposeAndSend(const QueuedMessage& m, rz::SmtpRecipientList* list) {
        composertest::Written w = composertest::WriteQueued(office_, m);
        EXPECT_EQ(rz::ComposeMessage(w.base.c_str(), w.record, true), rz::kComposeOk);
        rz::ConnHandle handle = 0;
        int opened = rz::SmtpOpenSession(&handle, postfix_.address().c_str(), &host_.window, nullptr,
                                         kStatusMessage, false);
        EXPECT_EQ(opened, rz::kSmtpOpenOk) << postfix_.LogText();
        if (opened != rz::kSmtpOpenOk) return -1;
        // The composed text: the queue's keys and the message's mode.
        const rz::StoreCipher cipher =
            rz::MakeStoreCipher(rz::FullStoreKeyPascal(), 0, w.record.bytes[rz::zas::CipherMode.offset]);
        int sent = rz::SmtpSendMessage(handle, "jan.novak@example.cz", list, (w.base + "dat").c_str(), &cipher, true);
        EXPECT_EQ(rz::SmtpCloseSession(handle), rz::kSmtpDone);
        return sent;
    }
    composertest::OutgoingPostOffice office_;
    PostfixServer postfix_;
};

TEST_F(PostfixSendTest, EveryFormArrivesAsComposed) {
    const std::string longLine(3000, 'y');
    struct Case {
        const char* name;
        int charsetCode;
        std::string subject, letter;
        std::vector<composertest::QueuedAttachment> attachments;
        std::string subjectRead, textRead, label, filename;
    } cases[] = {
        {"ISO-8859-2", 4, "Zkouška", "Příliš žluťoučký kůň\r\n", {}, "Zkouška", "Příliš žluťoučký kůň\n",
         "iso-8859-2", ""},
        {"plain with a long line", -1, "Dlouhý řádek", longLine + "\r\n", {}, "Dlouhy radek", longLine + "\n",
         "us-ascii", ""},
        {"ISO-8859-1", 5, "Grüße", "Müller\r\n", {}, "Grüße", "Müller\n", "iso-8859-1", ""},
        {"accented attachment name", 4, "Příloha", "Viz příloha.\r\n", {{"PRILOHA.TXT", "příloha.txt", "obsah"}},
         "Příloha", "Viz příloha.\n", "iso-8859-2", "příloha.txt"},
    };
    int delivered = 0;
    for (const Case& k : cases) {
        QueuedMessage m;
        m.id = 0x100 + static_cast<uint32_t>(delivered);
        m.addresses = {{"Jan Novák <jan.novak@example.cz>", rz::kAdrOriginator}, {"petr@example.net", 0}};
        m.subject = k.subject;
        m.letter = k.letter;
        m.charsetCode = k.charsetCode;
        m.attachments = k.attachments;
        rz::SmtpRecipientList list;
        AddRecipients(&list, {"petr@example.net"});
        ASSERT_EQ(ComposeAndSend(m, &list), rz::kSmtpSent) << k.name << "\n" << postfix_.LogText();
        ++delivered;
        ASSERT_TRUE(postfix_.WaitForMessages(static_cast<size_t>(delivered), 10000)) << postfix_.LogText();
    }
    // Each delivered file read with Python, matched to its case by subject.
    for (const std::string& file : postfix_.MessageFiles()) {
        composertest::OracleView view = composertest::ReadWithPython(file);
        ASSERT_TRUE(view.ok) << file;
        EXPECT_TRUE(view.defects.empty()) << file;
        const Case* k = nullptr;
        for (const Case& c : cases)
            if (c.subjectRead == view.Header("Subject")) k = &c;
        ASSERT_NE(k, nullptr) << view.Header("Subject");
        const composertest::OraclePart* text = nullptr;
        for (const auto& p : view.parts)
            if (p.type == "text/plain") text = &p;
        ASSERT_NE(text, nullptr) << k->name;
        std::string read = text->payload;
        if (k->label != "us-ascii") read = composertest::Iconv(read, k->label.c_str(), "UTF-8");
        EXPECT_EQ(read, k->textRead) << k->name;
        if (!k->filename.empty()) {
            ASSERT_EQ(view.parts.size(), 3u) << k->name;
            EXPECT_EQ(view.parts[2].filename, k->filename) << k->name;
        }
    }
}

TEST_F(PostfixSendTest, RecipientRefusalsAndTheSizeLimit) {
    struct Case {
        const char* name;
        std::vector<std::string> recipients;
        size_t letterSize;
        int result;
        std::vector<int> outcomes;
        std::string status;  // a reply line shown to the user
        size_t delivered;    // messages in the Maildir after the case
    } cases[] = {
        {"for now, for good and accepted", {"later@example.net", "never@example.net", "petr@example.net"}, 100,
         rz::kSmtpSent, {rz::kSmtpDeferred, rz::kSmtpRejected, rz::kSmtpAccepted}, "450 4.2.0", 1},
        {"over the size limit: refused at MAIL FROM", {"petr@example.net"}, 80000, rz::kSmtpSenderRefused, {},
         "552 5.3.4", 1},
    };
    for (const Case& k : cases) {
        host_.texts.clear();
        QueuedMessage m;
        m.addresses = {{"jan.novak@example.cz", rz::kAdrOriginator}, {"petr@example.net", 0}};
        m.subject = k.name;
        m.letter = std::string(k.letterSize, 'z') + "\r\n";
        m.charsetCode = 4;
        rz::SmtpRecipientList list;
        AddRecipients(&list, k.recipients);
        EXPECT_EQ(ComposeAndSend(m, &list), k.result) << k.name << "\n" << postfix_.LogText();
        for (size_t i = 0; i < k.outcomes.size(); ++i)
            EXPECT_EQ(RecipientNo(&list, static_cast<int>(i))->outcome, k.outcomes[i]) << k.name << " #" << i;
        bool shown = false;
        for (const std::string& t : host_.texts) shown = shown || t.rfind(k.status, 0) == 0;
        EXPECT_TRUE(shown) << k.name;
        postfix_.WaitForMessages(k.delivered, 5000);
        EXPECT_EQ(postfix_.MessageFiles().size(), k.delivered) << k.name;
    }
    // The text over the limit never went out: Postfix saw no DATA for it.
    EXPECT_EQ(postfix_.LogText().find("message size 8"), std::string::npos);
}

}  // namespace
}  // namespace rztest
