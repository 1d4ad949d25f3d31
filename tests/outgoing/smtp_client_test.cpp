// The SMTP client against a scripted loopback server, for the replies a
// real server will not give on demand: odd greetings, refusals at every
// step, temporary and permanent refusals of recipients and of the text,
// dropped connections, a failed reset, over-long reply lines and an
// interruption from the host's pump.  The wire form of the text (dots,
// line ends, long lines) is checked byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/call_state.h"
#include "net/connection.h"
#include "outgoing/smtp_client.h"
#include "outgoing_helpers.h"
#include "support/scripted_server.h"
#include "support/tracking_balance.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using S = ScriptStep;

// Tests here script the server's side as a list of steps, let the client talk to it and then
// compare what the server read. Open serves tests that script the greeting themselves; the
// inherited Converse does the greeting and EHLO first, so its script starts at the first command
// after them.
class SmtpClientTest : public OutgoingTest {
protected:
    int Open(ScriptedServer& server, rz::ConnHandle* handle) {
        return rz::SmtpOpenSession(handle, server.HostPort().c_str(), &host_.window, nullptr, kStatusMessage,
                                   false);
    }
    // The introduction the client sends first.
    std::string Helo() const { return std::string("EHLO ") + rz::LocalHostName() + "\r\n"; }
    // Sent only as a second try, after EHLO was refused with 500 or 502; a 421 to EHLO ends the
    // opening without it.
    std::string OldHelo() const { return std::string("HELO ") + rz::LocalHostName() + "\r\n"; }
    // A prepared file with text, sent as a plain file.
    std::string Prepared(const std::string& text) {
        // The counter gives each file of a test its own name, m1.dat, m2.dat and so on, so a later
        // case never overwrites the file of an earlier one.
        std::string path = dir_ / ("m" + std::to_string(++files_) + ".dat");
        WriteFileBytes(path, text);
        return path;
    }
    // The null cipher makes the client read the file as plain bytes. The sender is fixed, which
    // lets TransactionOutcomes expect the exact MAIL FROM line.
    int Send(rz::ConnHandle handle, rz::SmtpRecipientList* list, const std::string& file) {
        return rz::SmtpSendMessage(handle, "owner@po.test", list, file.c_str(), nullptr, true);
    }
    TempDir dir_;
    int files_ = 0;
};

TEST_F(SmtpClientTest, OpeningGivesItsCodesAndTexts) {
    // The first line of a greeting decides: "421-busy" followed by "220 ok" is refused as 421, and
    // that first line is the one shown. Of the replies to EHLO, 500 and 502 lead to a HELO, while
    // 421 is final.
    struct Case {
        const char* name;
        Script script;
        int code;
        std::vector<std::string> texts;  // status texts that must have been shown ("%s": the server)
        int introductions;               // the server read EHLO (1), and then HELO (2)
    } cases[] = {
        {"two-line greeting", {S::Send("220-first line\r\n220 second line\r\n"), S::ReadLine(), S::Send("250 hi\r\n")},
         rz::kSmtpOpenOk, {"SMTP spojení s '%s' zahájeno."}, 1},
        {"greeting 554", {S::Send("554 go away\r\n")}, rz::kSmtpOpenNotReady,
         {"554 go away", "SMTP služba na počítači '%s' není připravena (554)."}, 0},
        {"greeting 220 after 421 continuation", {S::Send("421-busy\r\n220 ok\r\n")}, rz::kSmtpOpenNotReady,
         {"421-busy", "SMTP služba na počítači '%s' není připravena (421)."}, 0},
        {"EHLO and HELO refused",
         {S::Send("220 ready\r\n"), S::ReadLine(), S::Send("502 no EHLO here\r\n"), S::ReadLine(),
          S::Send("501 who are you\r\n")},
         rz::kSmtpOpenHeloRefused, {"501 who are you", "SMTP - chyba identifikace (501)."}, 2},
        {"HELO for a server without EHLO",
         {S::Send("220 ready\r\n"), S::ReadLine(), S::Send("500 command unrecognized\r\n"), S::ReadLine(),
          S::Send("250 old server\r\n")},
         rz::kSmtpOpenOk, {"SMTP spojení s '%s' zahájeno."}, 2},
        {"EHLO refused for now: no HELO",
         {S::Send("220 ready\r\n"), S::ReadLine(), S::Send("421 closing\r\n")}, rz::kSmtpOpenHeloRefused,
         {"421 closing", "SMTP - chyba identifikace (421)."}, 1},
        {"no greeting", {S::Close()}, rz::kSmtpOpenLost, {}, 0},
        {"dropped after HELO", {S::Send("220 ready\r\n"), S::ReadLine(), S::Close()}, rz::kSmtpOpenLost, {}, 1},
    };
    for (Case& c : cases) {
        // Without this a status text of an earlier case could satisfy the checks of the present
        // one.
        host_.texts.clear();
        ScriptedServer server(c.script);
        rz::ConnHandle handle = 0;
        int code = Open(server, &handle);
        EXPECT_EQ(code, c.code) << c.name;
        // After a failed opening the client has already removed the connection, so there is
        // nothing to destroy; after a good one the connection is the test's to destroy.
        if (code != 0) {
            EXPECT_EQ(rz::ConnectionOf(handle), nullptr) << c.name;
        } else {
            EXPECT_TRUE(rz::SmtpSessionOpen(handle)) << c.name;
            rz::DestroyConnection(handle, 0);
        }
        for (const std::string& t : c.texts) {
            std::string text = Cz(t.c_str());
            size_t at = text.find("%s");
            // Replaces the two characters of "%s" by the server's address, which is known only
            // once the server has been started.
            if (at != std::string::npos) text.replace(at, 2, server.HostPort());
            EXPECT_TRUE(host_.Saw(text)) << c.name << ": " << t;
        }
        // A connection lost in the opening adds no status text of its own, so the text about
        // waiting for the identification is still the last one.
        if (c.code == rz::kSmtpOpenLost) {
            EXPECT_EQ(host_.texts.back(), Cz("Čekám na identifikaci...")) << c.name;
        }
        server.WaitScriptsDone(2000);
        // Compares everything the server read, so a HELO too many or a missing one fails as well.
        // The wait before it lets the server's script finish reading first.
        EXPECT_EQ(server.Received(), c.introductions == 0   ? ""
                                     : c.introductions == 1 ? Helo()
                                                            : Helo() + OldHelo())
            << c.name;
    }
}

// Every way out of the opening, and a session closed with QUIT, leaves no
// connection and no tracked memory behind.
TEST_F(SmtpClientTest, EveryWayOutOfTheOpeningLeavesNothingBehind) {
    struct Case {
        const char* name;
        Script script;
        bool starttls;
        int code;
    } cases[] = {
        {"no greeting", {S::Close()}, false, rz::kSmtpOpenLost},
        {"greeting 554", {S::Send("554 go away\r\n"), S::ReadLine()}, false, rz::kSmtpOpenNotReady},
        {"EHLO and HELO refused",
         {S::Send("220 hi\r\n"), S::ReadLine(), S::Send("500 what\r\n"), S::ReadLine(), S::Send("501 no\r\n"),
          S::ReadLine()},
         false, rz::kSmtpOpenHeloRefused},
        {"dropped after EHLO", {S::Send("220 hi\r\n"), S::ReadLine(), S::Close()}, false, rz::kSmtpOpenLost},
        {"STARTTLS not offered", {S::Send("220 hi\r\n"), S::ReadLine(), S::Send("250 hi\r\n"), S::ReadLine()}, true,
         rz::kSmtpOpenNotReady},
        {"accepted, then QUIT",
         {S::Send("220 hi\r\n"), S::ReadLine(), S::Send("250 hi\r\n"), S::ReadLine(), S::Send("221 bye\r\n")}, false,
         rz::kSmtpOpenOk},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.script);
        std::string name = (c.starttls ? "starttls://" : "") + server.HostPort();
        rz::ConnHandle handle = 0;
        {
            // Created after the server and the name string, so that the balance covers the session
            // alone. It is read while still in scope, after the close in the accepted case and
            // right after the failed opening in the others.
            TrackingBalance balance;
            int code = rz::SmtpOpenSession(&handle, name.c_str(), &host_.window, nullptr, kStatusMessage, false);
            EXPECT_EQ(code, c.code) << c.name;
            if (code == rz::kSmtpOpenOk) EXPECT_EQ(rz::SmtpCloseSession(handle), rz::kSmtpDone) << c.name;
            EXPECT_EQ(balance.Held(), "blocks 0, files 0") << c.name;
        }
        // Holds for the accepted case too, because SmtpCloseSession removes the connection and not
        // just the session.
        EXPECT_EQ(rz::ConnectionOf(handle), nullptr) << c.name;
    }
}

TEST_F(SmtpClientTest, RefusedConnection) {
    // Nothing is expected to listen on a port just found free, so the connection attempt itself
    // fails, before any SMTP is spoken.
    uint16_t port = FreeLoopbackPort();
    std::string target = "127.0.0.1:" + std::to_string(port);
    rz::ConnHandle handle = 0;
    EXPECT_EQ(rz::SmtpOpenSession(&handle, target.c_str(), &host_.window, nullptr, kStatusMessage, false),
              rz::kSmtpOpenConnectFailed);
    EXPECT_TRUE(host_.Saw(Cz(("Spojení s '" + target + "' se nezdařilo.").c_str())));
    EXPECT_EQ(rz::ConnectionOf(handle), nullptr);
}

// Each transaction outcome: the result, what the server read, the entries.
TEST_F(SmtpClientTest, TransactionOutcomes) {
    const std::string text = "Subject: t\r\n\r\nbody\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> recipients;
        std::vector<std::string> replies;  // to MAIL, each RCPT, DATA, the text ("" = not asked)
        int result;
        // The outcomes stand as plain numbers: 0 is accepted, -1 refused for now (450) and -2
        // refused for good (550, 552).
        std::vector<int> outcomes;
        // The code kept in the entry, 0 if none. A permanent refusal of the text overrides what
        // the recipients got: in the last case a@x was refused with 550 and b@x accepted, yet both
        // end with 552. A 451 at the same place leaves the entries untouched.
        std::vector<int> codes;
        // A reset follows when the sender or all the recipients were refused, that is, when the
        // client gives up before DATA. After a refused DATA or a reply to the text none is sent.
        std::string after;  // the command the client sends after the transaction ("RSET" or "")
    } cases[] = {
        {"accepted", {"a@x"}, {"250 ok", "250 ok", "354 go", "250 queued"}, rz::kSmtpSent, {0}, {0}, ""},
        {"MAIL FROM refused", {"a@x"}, {"553 no such sender"}, rz::kSmtpSenderRefused, {0}, {0}, "RSET"},
        {"one of three refused with 550",
         {"a@x", "b@x", "c@x"},
         {"250 ok", "250 ok", "550 5.1.1 no such user", "250 ok", "354 go", "250 queued"},
         rz::kSmtpSent, {0, -2, 0}, {0, 550, 0}, ""},
        {"all refused with 450", {"a@x", "b@x"}, {"250 ok", "450 busy", "450 busy"}, rz::kSmtpRefused,
         {-1, -1}, {450, 450}, "RSET"},
        {"DATA refused", {"a@x"}, {"250 ok", "250 ok", "503 bad sequence"}, rz::kSmtpDataRefused, {0}, {0}, ""},
        {"451 after the final dot", {"a@x"}, {"250 ok", "250 ok", "354 go", "451 try later"},
         rz::kSmtpTextDeferred, {0}, {0}, ""},
        {"552 after the final dot", {"a@x", "b@x"}, {"250 ok", "550 no", "250 ok", "354 go", "552 too big"},
         rz::kSmtpRefused, {-2, -2}, {552, 552}, ""},
    };
    for (Case& c : cases) {
        host_.texts.clear();
        Script s;
        for (size_t i = 0; i < c.replies.size(); ++i) {
            // Reply 0 answers MAIL, 1 to n the recipients, n+1 DATA and n+2 the text. With three
            // recipients the text's reply is number 5, the last of six. A case that stops earlier
            // has no reply with that number.
            bool isText = i == c.recipients.size() + 2;
            if (isText) SmtpTextReply(&s, c.replies[i] + "\r\n");
            else SmtpReply(&s, c.replies[i] + "\r\n");
        }
        // The reset needs a scripted answer of its own, since the client waits for the reply to
        // RSET before it returns the result.
        if (!c.after.empty()) SmtpReply(&s, "250 reset\r\n");
        // Converse returns a reference, so these names refer to a conversation held outside the
        // loop body and are not copies of it.
        auto& [server, handle, opened] = Converse(s);
        ASSERT_EQ(opened, rz::kSmtpOpenOk) << c.name;
        rz::SmtpRecipientList list;
        AddRecipients(&list, c.recipients);
        EXPECT_EQ(Send(handle, &list, Prepared(text)), c.result) << c.name;
        for (size_t i = 0; i < c.outcomes.size(); ++i) {
            rz::SmtpRecipient* r = RecipientNo(&list, static_cast<int>(i));
            EXPECT_EQ(r->outcome, c.outcomes[i]) << c.name << " #" << i;
            EXPECT_EQ(r->replyCode, c.codes[i]) << c.name << " #" << i;
            // Server, time and reply text are filled in together with the code; an entry without a
            // code must have no reply text either.
            if (c.codes[i] != 0) {
                EXPECT_EQ(r->server, server.HostPort()) << c.name;
                EXPECT_GT(r->failureTime, 0) << c.name;
                EXPECT_TRUE(host_.Saw(r->replyText)) << c.name << ": the reply line is shown";
            } else {
                EXPECT_TRUE(r->replyText.empty()) << c.name;
            }
        }
        EXPECT_TRUE(rz::SmtpSessionOpen(handle)) << c.name << ": the session stays usable";
        server.WaitScriptsDone(3000);
        std::string received = server.Received();
        // rfind with position 0 can match only at the very start, so this checks that EHLO and
        // MAIL FROM come first with nothing before them.
        EXPECT_EQ(received.rfind(Helo() + "MAIL FROM: <owner@po.test>\r\n", 0), 0u) << c.name;
        for (size_t i = 0; i < c.recipients.size() && c.result != rz::kSmtpSenderRefused; ++i) {
            EXPECT_NE(received.find("RCPT TO: <" + c.recipients[i] + ">\r\n"), std::string::npos) << c.name;
        }
        // "RSET" with its line end is six bytes. The size is tested first because the unsigned
        // subtraction would wrap round on a shorter text.
        bool resetSent = received.size() >= 6 && received.compare(received.size() - 6, 6, "RSET\r\n") == 0;
        EXPECT_EQ(resetSent, c.after == "RSET") << c.name << "\n" << received;
        if (c.result == rz::kSmtpSent) {
            EXPECT_TRUE(host_.Saw(Cz("Zásilka odeslána."))) << c.name;
        }
        rz::DestroyConnection(handle, 0);
    }
}

// What goes on the wire: dots doubled at a line's start, CR LF after every
// line whatever the file had, lines longer than any buffer intact.
TEST_F(SmtpClientTest, TextOnTheWire) {
    const std::string longLine(20000, 'q');
    const std::string exact(8192, 'e');
    // A dot is doubled only at a line's start: "..two" becomes "...two" and "a.b" stays. A lone CR
    // ends a line just as LF does, and a last line without an end gets one before the final dot. A
    // backspace takes away the character before it, so "ab", backspace, "c" goes out as "ac".
    struct Case {
        const char* name;
        std::string file;
        std::string wire;  // after "DATA\r\n"
    } cases[] = {
        {"dot-stuffing", "Subject: d\r\n\r\n.\r\n..two\r\n.x\r\na.b\r\n", "Subject: d\r\n\r\n..\r\n...two\r\n..x\r\na.b\r\n.\r\n"},
        {"bare LF", "Subject: lf\n\nline 1\nline 2\n", "Subject: lf\r\n\r\nline 1\r\nline 2\r\n.\r\n"},
        {"bare CR and no end", "a\rb\r\nc", "a\r\nb\r\nc\r\n.\r\n"},
        {"long line", "x\r\n" + longLine + "\r\n." + longLine + "\n", "x\r\n" + longLine + "\r\n.." + longLine + "\r\n.\r\n"},
        {"line of exactly 8192", exact + "\n" + exact, exact + "\r\n" + exact + "\r\n.\r\n"},
        {"backspace", "ab\bc\r\n", "ac\r\n.\r\n"},
    };
    for (Case& c : cases) {
        Script s;
        // The four replies answer MAIL, the one RCPT, DATA and the text, in this order.
        SmtpReply(&s, "250 ok\r\n");
        SmtpReply(&s, "250 ok\r\n");
        SmtpReply(&s, "354 go\r\n");
        SmtpTextReply(&s, "250 queued\r\n");
        auto& [server, handle, opened] = Converse(s);
        ASSERT_EQ(opened, rz::kSmtpOpenOk);
        rz::SmtpRecipientList list;
        AddRecipients(&list, {"a@x"});
        EXPECT_EQ(Send(handle, &list, Prepared(c.file)), rz::kSmtpSent) << c.name;
        server.WaitScriptsDone(3000);
        std::string received = server.Received();
        size_t data = received.find("DATA\r\n");
        ASSERT_NE(data, std::string::npos) << c.name;
        // The text begins six bytes after the start of "DATA" and its line end. EXPECT_TRUE and
        // the cut to 200 characters keep the long lines out of a failure report.
        EXPECT_TRUE(received.substr(data + 6) == c.wire) << c.name << ": " << received.substr(data + 6, 200);
        rz::DestroyConnection(handle, 0);
    }
}

TEST_F(SmtpClientTest, EmptyFileSendsTheDotAndFullProgress) {
    Script s;
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "354 go\r\n");
    // The whole text is here the one line with the dot, so it is answered like a single command
    // and not with SmtpTextReply.
    SmtpReply(&s, "250 queued\r\n");
    auto& [server, handle, opened] = Converse(s);
    ASSERT_EQ(opened, rz::kSmtpOpenOk);
    rz::SmtpRecipientList list;
    AddRecipients(&list, {"a@x"});
    EXPECT_EQ(Send(handle, &list, Prepared("")), rz::kSmtpSent);
    // The transfer reports 0 at its start and 100 at its end even with no byte to send;
    // SendPercent gives 100 for a total of 0.
    EXPECT_EQ(host_.percents, (std::vector<int>{0, 100}));
    EXPECT_TRUE(host_.Saw(Cz("Posílám zásilku (0 B)...")));
    server.WaitScriptsDone(3000);
    // No empty line stands before the dot: the line end of DATA already puts it at the start of a
    // line.
    EXPECT_EQ(server.Received().substr(server.Received().find("DATA\r\n")), "DATA\r\n.\r\n");
}

TEST_F(SmtpClientTest, ProgressRisesToOneHundred) {
    std::string text;
    // The 2000 lines make 48890 bytes, enough for the client to report its progress at least ten
    // times on the way.
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the letter\r\n";
    Script s;
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "354 go\r\n");
    SmtpTextReply(&s, "250 queued\r\n");
    auto& [server, handle, opened] = Converse(s);
    ASSERT_EQ(opened, rz::kSmtpOpenOk);
    rz::SmtpRecipientList list;
    AddRecipients(&list, {"a@x"});
    EXPECT_EQ(Send(handle, &list, Prepared(text)), rz::kSmtpSent);
    ASSERT_GE(host_.percents.size(), 10u);
    EXPECT_EQ(host_.percents.front(), 0);
    EXPECT_EQ(host_.percents.back(), 100);
    // Equal neighbours are allowed, since two reports may round down to the same percent; only a
    // step back is an error.
    for (size_t i = 1; i < host_.percents.size(); ++i) EXPECT_GE(host_.percents[i], host_.percents[i - 1]);
}

TEST_F(SmtpClientTest, ConnectionDroppedDuringData) {
    Script s;
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "354 go\r\n");
    // The server takes just ten bytes of the text and then resets the connection, so the client
    // never gets a reply to the final dot.
    s.push_back(S::Read(10));
    s.push_back(S::Reset());
    auto& [server, handle, opened] = Converse(s);
    ASSERT_EQ(opened, rz::kSmtpOpenOk);
    rz::SmtpRecipientList list;
    AddRecipients(&list, {"a@x"});
    // Large enough that the drop is seen while sending or at the reply.
    EXPECT_EQ(Send(handle, &list, Prepared(std::string(4 << 20, 'z'))), rz::kSmtpSocketError);
    // Only the prefix is compared, because the rest depends on the error with which the drop is
    // noticed.
    EXPECT_TRUE(host_.SawPrefix("WSASocketError: "));
    EXPECT_FALSE(host_.Saw(Cz("Zásilka odeslána.")));
    // The client leaves the connection to its caller.
    EXPECT_NE(rz::ConnectionOf(handle), nullptr);
}

TEST_F(SmtpClientTest, FailedResetLeavesNoSessionBehind) {
    Script s;
    // The refused sender makes the client send RSET, and the server closes instead of answering
    // it. The result is then the socket error and not the refusal, and the connection is gone when
    // the call returns.
    SmtpReply(&s, "550 sender refused\r\n");
    s.push_back(S::Close());
    auto& [server, handle, opened] = Converse(s);
    ASSERT_EQ(opened, rz::kSmtpOpenOk);
    rz::SmtpRecipientList list;
    AddRecipients(&list, {"a@x"});
    std::string file = Prepared("x\r\n");
    EXPECT_EQ(Send(handle, &list, file), rz::kSmtpSocketError);
    EXPECT_EQ(rz::ConnectionOf(handle), nullptr);
    // Adds 1 for each text that starts with the prefix: the failure must be shown once, not again
    // by every function it passes through.
    int socketTexts = 0;
    for (const std::string& t : host_.texts) socketTexts += t.rfind("WSASocketError: ", 0) == 0;
    EXPECT_EQ(socketTexts, 1);
    // The handle is now dead. Sending with it reports that there is no session, while reset and
    // close have nothing left to do and report success.
    EXPECT_EQ(Send(handle, &list, file), rz::kSmtpNoSession);
    EXPECT_EQ(rz::SmtpReset(handle), rz::kSmtpDone);
    EXPECT_EQ(rz::SmtpCloseSession(handle), rz::kSmtpDone);
}

TEST_F(SmtpClientTest, ResetAndQuit) {
    Script s;
    SmtpReply(&s, "250 reset\r\n");
    SmtpReply(&s, "221 bye\r\n");
    auto& [server, handle, opened] = Converse(s);
    ASSERT_EQ(opened, rz::kSmtpOpenOk);
    EXPECT_EQ(rz::SmtpReset(handle), rz::kSmtpDone);
    EXPECT_EQ(rz::SmtpCloseSession(handle), rz::kSmtpDone);
    EXPECT_TRUE(host_.Saw(Cz(("SMTP spojení s '" + server.HostPort() + "' ukončeno.").c_str())));
    EXPECT_EQ(rz::ConnectionOf(handle), nullptr);
    server.WaitScriptsDone(2000);
    EXPECT_EQ(server.Received(), Helo() + "RSET\r\nQUIT\r\n");

    // A connection without a session is not spoken to.
    rz::Connection* bare = rz::CreateConnection(&host_.window, nullptr, kStatusMessage);
    ASSERT_NE(bare, nullptr);
    rz::ConnHandle bareHandle = bare->handle;
    rz::SmtpRecipientList list;
    EXPECT_EQ(rz::SmtpReset(bareHandle), rz::kSmtpNoSession);
    EXPECT_EQ(rz::SmtpCloseSession(bareHandle), rz::kSmtpNoSession);
    // The file does not exist either, so the result also shows that the session is checked before
    // the file.
    EXPECT_EQ(rz::SmtpSendMessage(bareHandle, "a@x", &list, "/nonexistent", nullptr, false), rz::kSmtpNoSession);
    rz::DestroyConnection(bareHandle, 0);
}

TEST_F(SmtpClientTest, MissingFileSendsNothing) {
    auto& [server, handle, opened] = Converse({});
    ASSERT_EQ(opened, rz::kSmtpOpenOk);
    rz::SmtpRecipientList list;
    AddRecipients(&list, {"a@x"});
    // The file is found missing before MAIL FROM goes out, so the server has read nothing but EHLO
    // and no transaction needs a reset.
    EXPECT_EQ(Send(handle, &list, dir_ / "none.dat"), rz::kSmtpNoFile);
    server.WaitScriptsDone(2000);
    EXPECT_EQ(server.Received(), Helo());
}

// A reply line longer than the reply buffer is taken whole as one line:
// its rest is not read as the next reply.
TEST_F(SmtpClientTest, OverlongReplyLinesKeepTheConversationInStep) {
    const std::string longText(3000, 'w');
    Script s;
    // This long line answers MAIL and the next one the first recipient. Were the rest of either
    // taken for a reply of its own, each later reply would be matched with the wrong command.
    SmtpReply(&s, "250 " + longText + "\r\n");
    SmtpReply(&s, "550 " + longText + "\r\n");
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "354 go\r\n");
    SmtpTextReply(&s, "250 queued\r\n");
    auto& [server, handle, opened] = Converse(s, "220-" + longText + "\r\n220 " + longText + " " + longText + "\r\n");
    ASSERT_EQ(opened, rz::kSmtpOpenOk);
    rz::SmtpRecipientList list;
    AddRecipients(&list, {"a@x", "b@x"});
    EXPECT_EQ(Send(handle, &list, Prepared("x\r\n")), rz::kSmtpSent);
    EXPECT_EQ(RecipientNo(&list, 0)->outcome, rz::kSmtpRejected);
    // The kept text is cut to one character less than the reply buffer, though the line itself was
    // read to its end.
    EXPECT_EQ(RecipientNo(&list, 0)->replyText.size(), static_cast<size_t>(rz::kSmtpReplySize - 1));
    // The second recipient got its own "250 ok", which proves that nothing of the long 550 line
    // was left over.
    EXPECT_EQ(RecipientNo(&list, 1)->outcome, rz::kSmtpAccepted);
}

// Only pending entries are offered; an address with a line break is never
// sent (it would carry a command of its own).
TEST_F(SmtpClientTest, PendingEntriesAndUnsafeAddresses) {
    Script s;
    // Three entries are listed below, yet the script holds just one reply for a recipient: only
    // good@x may be offered to the server.
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "354 go\r\n");
    SmtpTextReply(&s, "250 queued\r\n");
    auto& [server, handle, opened] = Converse(s);
    ASSERT_EQ(opened, rz::kSmtpOpenOk);
    rz::SmtpRecipientList list;
    list.Append("skipped@x")->pending = 0;
    list.Append("evil@x>\r\nRCPT TO: <other@y")->pending = 1;
    list.Append("good@x")->pending = 1;
    EXPECT_EQ(Send(handle, &list, Prepared("x\r\n")), rz::kSmtpSent);
    // Marked as refused by the client itself, without a question to the server; the message still
    // goes to the remaining recipient.
    EXPECT_EQ(RecipientNo(&list, 1)->outcome, rz::kSmtpRejected);
    server.WaitScriptsDone(3000);
    std::string received = server.Received();
    EXPECT_EQ(received.find("skipped@x"), std::string::npos);
    EXPECT_EQ(received.find("other@y"), std::string::npos);
    EXPECT_NE(received.find("RCPT TO: <good@x>\r\n"), std::string::npos);
    rz::DestroyConnection(handle, 0);

    ScriptedServer quiet(SmtpGreeting());
    ASSERT_EQ(Open(quiet, &handle), 0);
    rz::SmtpRecipientList one;
    AddRecipients(&one, {"a@x"});
    // A line break in the sender's address refuses the whole message before MAIL FROM, so the
    // server has read only the EHLO. For a recipient the same fault costs just that one entry.
    EXPECT_EQ(rz::SmtpSendMessage(handle, "a@x>\r\nRSET", &one, Prepared("x\r\n").c_str(), nullptr, false),
              rz::kSmtpRefused);
    quiet.WaitScriptsDone(2000);
    EXPECT_EQ(quiet.Received(), Helo());
}

TEST_F(SmtpClientTest, InterruptionFromThePumpDuringTheTransfer) {
    Script s;
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "250 ok\r\n");
    SmtpReply(&s, "354 go\r\n");
    s.push_back(S::ReadUntil("\r\n.\r\n"));
    // The server has the whole text but holds back its reply, so the client is still waiting when
    // the host's pump runs.
    s.push_back(S::Pause(5000));
    s.push_back(S::Send("250 queued\r\n"));
    auto& [server, handle, opened] = Converse(s);
    ASSERT_EQ(opened, rz::kSmtpOpenOk);
    // Set only after Converse has returned, so that the interruption falls into the transfer and
    // not into the opening.
    host_.onPump = [] { rz::InterruptionFlag = 1; };
    rz::SmtpRecipientList list;
    AddRecipients(&list, {"a@x"});
    EXPECT_EQ(Send(handle, &list, Prepared("Subject: i\r\n\r\nbody\r\n")), rz::kSmtpSocketError);
    // The result is the same as for a lost connection; lastError tells the two apart. It can be
    // read because the connection is left in place for the caller.
    EXPECT_EQ(rz::ConnectionOf(handle)->lastError, rz::kErrAborted);
    host_.onPump = nullptr;
}

// Up to 42949672 bytes done, done * 100 still fits into 32 bits (4294967200); one byte more would
// pass 4294967295. Beyond that the total is divided instead: 42949672 / (100000000 / 100) is 42. A
// total of 50 would make that divisor 0, so 4000000000 of 50 must be caught and give 100, as must
// 11 of 10. The result is rounded down, 1 of 3 being 33.
TEST(SendPercent, Arithmetic) {
    struct Case {
        uint32_t done, total;
        int percent;
    } cases[] = {
        {0, 0, 100},           {5, 0, 100},          {0, 10, 0},
        {5, 10, 50},           {10, 10, 100},        {11, 10, 100},
        {42949671, 42949672, 99},  // still in the exact branch
        {42949672, 100000000, 42},  // done / (total / 100)
        {4000000000u, 4000000000u, 100},
        {4000000000u, 50, 100},  // clamped
        {1, 3, 33},
    };
    for (const Case& c : cases) EXPECT_EQ(rz::SendPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

}  // namespace
}  // namespace rztest
