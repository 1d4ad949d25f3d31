// Notifications of the incoming side as a real MTA receives them: each one
// is queued as the incoming side queues it, sent over a session to a
// private Postfix and read back from its Maildir with Python's email.  A
// text that is ASCII with short lines arrives as it was written; one whose
// head or body holds 8-bit bytes (the store's code page, bytes of the
// incoming message's head) or a line longer than SMTP carries arrives as
// MIME that decodes to the text: ISO-8859-2 quoted-printable, RFC 2047
// words in the head.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/text.h"
#include "composer_helpers.h"
#include "outgoing/queued_notifications.h"
#include "outgoing/smtp_client.h"
#include "outgoing_helpers.h"
#include "post/notification.h"
#include "store/config.h"
#include "support/post_office.h"
#include "support/postfix_server.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

class NotificationWireTest : public OutgoingTest {
protected:
    void SetUp() override {
        OutgoingTest::SetUp();
        if (!composertest::HaveDebianPython()) GTEST_SKIP() << "Debian's /usr/bin/python3 is needed";
        if (!postfix_.Start()) GTEST_SKIP() << postfix_.error();
        MakePostOffice(root_);
        call_ = std::make_unique<CallPostOffice>(root_);
        ASSERT_EQ(call_->code(), 0);
        rz::CurrentCall()->inetConfig = static_cast<rz::InternetConfig*>(rz::TrackedMalloc(sizeof(rz::InternetConfig)));
        rz::DefaultInternetConfig(rz::CurrentCall()->inetConfig);
        std::strcpy(reinterpret_cast<char*>(rz::CurrentCall()->inetConfig->bytes + rz::inet::InternetDomain.offset), "example.org");
        queue_ = root_ / "queue/";
        std::filesystem::create_directories(queue_);
    }
    void TearDown() override {
        rz::TrackedFree(rz::CurrentCall()->inetConfig);
        rz::CurrentCall()->inetConfig = nullptr;
        call_.reset();
        OutgoingTest::TearDown();
    }
    TempDir root_;
    std::unique_ptr<CallPostOffice> call_;
    std::string queue_;
    PostfixServer postfix_;
};

TEST_F(NotificationWireTest, EveryNotificationArrivesAsCleanMailThatDecodesToItsText) {
    const std::string longId = "<" + std::string(1500, 'm') + "@example.cz>";
    struct Case {
        const char* name;
        std::string recipient, subject;  // subject in code page 852
        std::vector<std::string> lines;  // in code page 852, as the incoming side builds them
        bool mime;
        std::string subjectRead, textRead;  // as read, in UTF-8
    } cases[] = {
        // Czech letters of the incoming subject have ASCII look-alikes:
        // the text is ASCII and goes in the plain form.
        {"Czech letters in the text", "a1@example.net", rz::kDeliveryNotification,
         {"Your message with id: <1@example.cz>", "with subject: " + composertest::ToCp852("Zkouška"),
          "was delivered to:", "    eva@example.net"},
         false, "Delivery Notification",
         "Your message with id: <1@example.cz>\nwith subject: Zkouska\nwas delivered to:\n    eva@example.net\n"},
        // Raw 8-bit bytes of the incoming head: the ones without an ASCII
        // look-alike are taken as the store's code page.
        {"raw 8-bit bytes in the text", "a2@example.net", rz::kNonDeliveryNotification,
         {"Your message", "with subject: Gr\x81\xE1" "e \xC5 ok", "could not be delivered to:",
          "    x@example.net: unknown user"},
         true, "Non-Delivery Notification",
         "Your message\nwith subject: Gruße   ok\ncould not be delivered to:\n    x@example.net: unknown user\n"},
        {"Czech letters in the head", "a3@example.net", composertest::ToCp852("Doručení"),
         {"Your message"}, true, "Doručení", "Your message\n"},
        {"a line longer than SMTP carries", "a4@example.net", rz::kDeliveryNotification,
         {"Your message with id: " + longId}, true, "Delivery Notification", "Your message with id: " + longId + "\n"},
    };
    rz::ConnHandle handle = 0;
    ASSERT_EQ(rz::SmtpOpenSession(&handle, postfix_.address().c_str(), &host_.window, nullptr, kStatusMessage, false),
              rz::kSmtpOpenOk)
        << postfix_.LogText();
    for (const Case& k : cases) {
        ASSERT_EQ(rz::QueueNotification(queue_.c_str(), "mailer@example.org", k.recipient.c_str(), k.subject.c_str(),
                                        k.lines),
                  rz::kNotificationQueued)
            << k.name;
        std::vector<std::string> pending = rz::PendingNotifications(queue_);
        ASSERT_EQ(pending.size(), 1u) << k.name;
        EXPECT_EQ(rz::SendQueuedNotification(handle, queue_, pending[0]), rz::kNotificationSent)
            << k.name << "\n" << postfix_.LogText();
    }
    EXPECT_EQ(rz::SmtpCloseSession(handle), rz::kSmtpDone);
    ASSERT_TRUE(postfix_.WaitForMessages(std::size(cases), 10000)) << postfix_.LogText();
    EXPECT_TRUE(rz::PendingNotifications(queue_).empty());
    size_t tempLeft = 0;
    for (const auto& e : std::filesystem::directory_iterator(rz::TempFolder()))
        if (e.path().filename().string().rfind("rzn", 0) == 0) ++tempLeft;
    EXPECT_EQ(tempLeft, 0u) << "a temporary wire form was left behind";

    for (const std::string& file : postfix_.MessageFiles()) {
        composertest::OracleView view = composertest::ReadWithPython(file);
        ASSERT_TRUE(view.ok) << file;
        const Case* k = nullptr;
        for (const Case& c : cases)
            if (view.Header("To") == c.recipient) k = &c;
        ASSERT_NE(k, nullptr) << view.Header("To");
        SCOPED_TRACE(k->name);
        EXPECT_TRUE(view.defects.empty());
        EXPECT_EQ(view.Header("Subject"), k->subjectRead);
        EXPECT_EQ(view.Header("From"), "mailer@example.org");
        EXPECT_EQ(!view.Header("MIME-Version").empty(), k->mime);
        ASSERT_EQ(view.parts.size(), 1u);
        const composertest::OraclePart& text = view.parts[0];
        EXPECT_EQ(text.type, "text/plain");
        std::string read = text.payload;
        if (k->mime) {
            EXPECT_EQ(text.charset, "iso-8859-2");
            EXPECT_EQ(view.Header("Content-Transfer-Encoding"), "quoted-printable");
            read = composertest::Iconv(read, "ISO-8859-2", "UTF-8");
        }
        EXPECT_EQ(read, k->textRead);
        // What arrived is 7-bit with lines SMTP carries.
        std::string raw = ReadFileBytes(file);
        size_t lineLength = 0, longest = 0, eightBit = 0;
        for (unsigned char c : raw) {
            if (c >= 0x80) ++eightBit;
            lineLength = c == '\n' ? 0 : lineLength + 1;
            longest = std::max(longest, lineLength);
        }
        EXPECT_EQ(eightBit, 0u) << "8-bit bytes on the wire";
        EXPECT_LE(longest, 998u);
    }
}

}  // namespace
}  // namespace rztest
