// The SMTP client's use of what an EHLO reply announces, against a scripted
// server (the replies are written out so that the wire can be checked byte
// for byte): PIPELINING sends MAIL, RCPT and DATA in one go, SIZE and
// 8BITMIME go into MAIL FROM, and a server that refused the session gets
// QUIT.  A real Postfix checks the same in send_postfix_peer_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/call_state.h"
#include "net/connection.h"
#include "outgoing/smtp_client.h"
#include "outgoing_helpers.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using S = ScriptStep;

// Interrupts the call when it has not ended in time: a client that waits
// for a reply the script gives only later fails instead of hanging.
class Watchdog {
public:
    explicit Watchdog(int ms)
        : thread_([this, ms] {
              auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
              while (!done_ && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (!done_) rz::InterruptionFlag = 1;
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
        rz::InterruptionFlag = 0;
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class SmtpExtensionsTest : public OutgoingTest {
protected:
    std::string Ehlo() const { return std::string("EHLO ") + rz::LocalHostName() + "\r\n"; }
    std::string Prepared(const std::string& text) {
        std::string path = dir_ / ("m" + std::to_string(++files_) + ".dat");
        WriteFileBytes(path, text);
        return path;
    }
    TempDir dir_;
    int files_ = 0;
};

TEST_F(SmtpExtensionsTest, TransactionFollowsWhatTheServerAnnounced) {
    const std::string ascii = "Subject: t\r\n\r\nbody\r\n";
    const std::string eightBit = "Subject: t\r\n\r\nb\xE9zn\xFD\r\n";
    struct Case {
        const char* name;
        std::string ehloReply;
        std::string text;
        std::vector<std::string> recipients;
        std::vector<std::string> replies;  // each given after the command it answers ("" none)
        bool pipelined;                    // all replies up to DATA's come after DATA was read
        int result;
        std::string wire;                  // what the server reads after EHLO, up to the text
    } cases[] = {
        {"plain EHLO: one command at a time", "250 hi\r\n", ascii, {"a@x"},
         {"250 ok", "250 ok", "354 go"}, false, rz::kSmtpSent,
         "MAIL FROM: <owner@po.test>\r\nRCPT TO: <a@x>\r\nDATA\r\n"},
        {"SIZE declared", "250-hi\r\n250 SIZE 100000\r\n", ascii, {"a@x"},
         {"250 ok", "250 ok", "354 go"}, false, rz::kSmtpSent,
         "MAIL FROM: <owner@po.test> SIZE=" + std::to_string(ascii.size()) + "\r\nRCPT TO: <a@x>\r\nDATA\r\n"},
        {"8-bit text with 8BITMIME", "250-hi\r\n250 8BITMIME\r\n", eightBit, {"a@x"},
         {"250 ok", "250 ok", "354 go"}, false, rz::kSmtpSent,
         "MAIL FROM: <owner@po.test> BODY=8BITMIME\r\nRCPT TO: <a@x>\r\nDATA\r\n"},
        {"ASCII text with 8BITMIME", "250-hi\r\n250 8BITMIME\r\n", ascii, {"a@x"},
         {"250 ok", "250 ok", "354 go"}, false, rz::kSmtpSent,
         "MAIL FROM: <owner@po.test>\r\nRCPT TO: <a@x>\r\nDATA\r\n"},
        {"pipelined, one of two refused", "250-hi\r\n250-PIPELINING\r\n250 SIZE\r\n", ascii, {"a@x", "b@x"},
         {"250 ok", "250 ok", "550 no", "354 go"}, true, rz::kSmtpSent,
         "MAIL FROM: <owner@po.test> SIZE=" + std::to_string(ascii.size()) +
             "\r\nRCPT TO: <a@x>\r\nRCPT TO: <b@x>\r\nDATA\r\n"},
    };
    for (Case& c : cases) {
        Script s;
        if (c.pipelined) {
            s.push_back(S::ReadUntil("DATA\r\n"));
            std::string all;
            for (const std::string& r : c.replies) all += r + "\r\n";
            s.push_back(S::Send(all));
        } else {
            for (const std::string& r : c.replies) SmtpReply(&s, r + "\r\n");
        }
        SmtpTextReply(&s, "250 queued\r\n");
        Watchdog watchdog(5000);
        auto& [server, handle, opened] = Converse(s, "220 ready\r\n", c.ehloReply);
        ASSERT_EQ(opened, rz::kSmtpOpenOk) << c.name;
        rz::SmtpRecipientList list;
        AddRecipients(&list, c.recipients);
        EXPECT_EQ(rz::SmtpSendMessage(handle, "owner@po.test", &list, Prepared(c.text).c_str(), nullptr, false),
                  c.result)
            << c.name;
        server.WaitScriptsDone(3000);
        std::string received = server.Received();
        EXPECT_EQ(received.substr(0, Ehlo().size() + c.wire.size()), Ehlo() + c.wire) << c.name;
        if (c.recipients.size() == 2) {
            EXPECT_EQ(RecipientNo(&list, 0)->outcome, rz::kSmtpAccepted) << c.name;
            EXPECT_EQ(RecipientNo(&list, 1)->outcome, rz::kSmtpRejected) << c.name;
            EXPECT_EQ(RecipientNo(&list, 1)->replyCode, 550) << c.name;
        }
        rz::SmtpDropSession(handle);
    }
}

// Pipelined commands whose MAIL FROM is refused: every reply is read (none
// is taken for the next command's), RSET follows and the session goes on.
TEST_F(SmtpExtensionsTest, PipelinedRefusalsReadEveryReply) {
    Script s = {S::ReadUntil("DATA\r\n"), S::Send("552 5.3.4 too big\r\n503 no MAIL\r\n503 no valid recipients\r\n")};
    SmtpReply(&s, "250 reset\r\n");
    SmtpReply(&s, "221 bye\r\n");
    Watchdog watchdog(5000);
    auto& [server, handle, opened] = Converse(s, "220 ready\r\n", "250-hi\r\n250 PIPELINING\r\n");
    ASSERT_EQ(opened, rz::kSmtpOpenOk);
    rz::SmtpRecipientList list;
    AddRecipients(&list, {"a@x"});
    EXPECT_EQ(rz::SmtpSendMessage(handle, "owner@po.test", &list, Prepared("x\r\n").c_str(), nullptr, false),
              rz::kSmtpSenderRefused);
    EXPECT_TRUE(host_.Saw("552 5.3.4 too big"));
    EXPECT_EQ(rz::SmtpCloseSession(handle), rz::kSmtpDone);
    server.WaitScriptsDone(3000);
    EXPECT_EQ(server.Received(), Ehlo() + "MAIL FROM: <owner@po.test>\r\nRCPT TO: <a@x>\r\nDATA\r\nRSET\r\nQUIT\r\n");
}

// A server that refused the greeting or the introduction is told QUIT
// before the connection closes.
TEST_F(SmtpExtensionsTest, RefusedSessionEndsWithQuit) {
    struct Case {
        const char* name;
        Script script;
        int code;
        std::string received;
    } cases[] = {
        {"greeting 554", {S::Send("554 no service\r\n"), S::ReadLine()}, rz::kSmtpOpenNotReady, "QUIT\r\n"},
        {"EHLO and HELO refused",
         {S::Send("220 ready\r\n"), S::ReadLine(), S::Send("502 no\r\n"), S::ReadLine(), S::Send("550 no\r\n"),
          S::ReadLine()},
         rz::kSmtpOpenHeloRefused,
         Ehlo() + "HELO " + rz::LocalHostName() + "\r\nQUIT\r\n"},
    };
    for (Case& c : cases) {
        ScriptedServer server(c.script);
        Watchdog watchdog(5000);
        rz::ConnHandle handle = 0;
        EXPECT_EQ(rz::SmtpOpenSession(&handle, server.HostPort().c_str(), &host_.window, nullptr, kStatusMessage,
                                      false),
                  c.code)
            << c.name;
        EXPECT_EQ(rz::ConnectionOf(handle), nullptr) << c.name;
        server.WaitScriptsDone(3000);
        EXPECT_EQ(server.Received(), c.received) << c.name;
    }
}

}  // namespace
}  // namespace rztest
