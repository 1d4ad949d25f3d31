// The receive driver against a scripted server, for what Dovecot will not
// do: a refused RETR, a connection that drops during RETR, a refused STAT,
// an interruption from the host's pump, a reused UIDL, broken UIDL
// listings, sizes of 4 GiB and more, a refused DELE; a local write failure
// during RETR (a file-size limit in a child process); and a queue pair that
// already uses the next identifier is never overwritten, nor a D-file or
// X-file another process made alone; the session one
// command at a time and the pipelined one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "interface/call_frame.h"
#include "interface/receive_driver.h"
#include "pop3/pop3_client.h"
#include "pop3/pop3_helpers.h"
#include "rivezode.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using S = ScriptStep;

// Login, STAT, LIST and UIDL of a server holding two messages of 30 bytes,
// and the refused CAPA that comes before two or more retrievals (a server
// that does not pipeline: one command at a time).
Script TwoMessages() {
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK 2 60\r\n");
    Reply(&s, "+OK\r\n1 30\r\n2 30\r\n.\r\n");
    Reply(&s, "+OK\r\n1 UA\r\n2 UB\r\n.\r\n");
    Reply(&s, "-ERR unknown command\r\n");
    return s;
}

const std::string kBody = "Subject: a\r\nMessage-ID: <a@x>\r\n\r\ntext\r\n";

class ReceiveTest : public Pop3Test {
protected:
    void SetUp() override {
        Pop3Test::SetUp();
        MakePostOffice(root_);
        queue_ = root_ / "po/jan/";
    }
    int32_t Receive(ScriptedServer& server, uint32_t* remaining = nullptr, int32_t deleteAfter = 0) {
        uint32_t rc = 0, rs = 0, sk = 0;
        int32_t r = rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", server.HostPort().c_str(), "jan", "pw", 0,
                                    deleteAfter, &rc, &rs, &host_.window, nullptr, kStatusMessage, &sk);
        if (remaining) *remaining = rc;
        return r;
    }
    TempDir root_;
    std::string queue_;
};

TEST_F(ReceiveTest, RefusedRetrievalEndsWithEightAndKeepsEarlierMessages) {
    Script s = TwoMessages();
    Reply(&s, "+OK 1 30\r\n");
    Reply(&s, "+OK\r\n" + kBody + ".\r\n");
    Reply(&s, "+OK 2 30\r\n");
    Reply(&s, "-ERR message locked\r\n");
    Reply(&s, "+OK bye\r\n");
    ScriptedServer server(s);
    uint32_t remaining = 0;
    EXPECT_EQ(Receive(server, &remaining), RIVEZODE_RETRIEVAL_REFUSED);
    EXPECT_TRUE(host_.Saw(Cz("Požadavek na příjem souboru odmítnut.")));
    EXPECT_EQ(remaining, 1u);
    auto d = FilesEnding(queue_, ".d");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(ReadFileBytes(queue_ + d[0]), kBody);
    EXPECT_EQ(FilesEnding(queue_, ".x").size(), 1u);
    auto box = FilesEnding(queue_, ".pmx");
    ASSERT_EQ(box.size(), 1u);
    std::string text = ReadFileBytes(queue_ + box[0]);
    EXPECT_NE(text.find("0002UA<a@x>\r\n"), std::string::npos) << text;
}

TEST_F(ReceiveTest, ConnectionLostDuringRetrievalLeavesNoPair) {
    Script s = TwoMessages();
    Reply(&s, "+OK 1 30\r\n");
    Reply(&s, "+OK\r\nSubject: a\r\n\r\nhalf of it");
    s.push_back(S::Reset());
    ScriptedServer server(s);
    EXPECT_EQ(Receive(server), RIVEZODE_INTERRUPTED);
    EXPECT_TRUE(host_.Saw(Cz("Příjem přerušen.")));
    EXPECT_TRUE(FilesEnding(queue_, ".d").empty());
    EXPECT_TRUE(FilesEnding(queue_, ".x").empty());
    EXPECT_TRUE(FilesEnding(queue_, ".pmx").empty());
}

TEST_F(ReceiveTest, RefusedStatIsFour) {
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK\r\n");
    Reply(&s, "-ERR mailbox unavailable\r\n");
    Reply(&s, "+OK\r\n");
    ScriptedServer server(s);
    EXPECT_EQ(Receive(server), RIVEZODE_LIST_REFUSED);
    EXPECT_TRUE(host_.Saw("Chyba: mailbox unavailable"));
    server.WaitScriptsDone(2000);
    EXPECT_EQ(server.Received(), "USER jan\r\nPASS pw\r\nSTAT\r\nQUIT\r\n");
}

TEST_F(ReceiveTest, InterruptionFromThePumpStopsWithNothingHalfWritten) {
    Script s = TwoMessages();
    Reply(&s, "+OK 1 30\r\n");
    Reply(&s, "+OK\r\nSubject: a\r\n\r\n");
    s.push_back(S::Pause(3000));
    s.push_back(S::Send("text\r\n.\r\n"));
    ScriptedServer server(s);
    bool retrieving = false;
    size_t textsBefore = 0;
    // The interruption is asked for once the retrieval has started.
    host_.onPump = [&] {
        if (!retrieving && host_.SawPrefix(Cz("Přijímám zásilku č. 1 ("))) {
            retrieving = true;
            textsBefore = host_.texts.size();
        }
        if (retrieving) rz::InterruptionFlag = 1;
    };
    EXPECT_EQ(Receive(server), RIVEZODE_INTERRUPTED);
    EXPECT_TRUE(retrieving);
    EXPECT_EQ(host_.texts.size(), textsBefore);  // silent once interrupted
    EXPECT_TRUE(FilesEnding(queue_, ".d").empty());
    EXPECT_TRUE(FilesEnding(queue_, ".x").empty());
    host_.onPump = nullptr;
}

// A message whose identity cannot be read (no header lines) gets no box
// entry; with deleteAfterRetrieval it is still queued and deleted, rather
// than kept on the server to be fetched again by every later call.
TEST_F(ReceiveTest, AnUnrecordedMessageIsStillDeletedAfterRetrieval) {
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK 1 30\r\n");
    Reply(&s, "+OK\r\n1 30\r\n.\r\n");
    Reply(&s, "+OK\r\n1 UA\r\n.\r\n");
    Reply(&s, "+OK 1 30\r\n");
    Reply(&s, "+OK\r\nno head at all\r\n.\r\n");
    Reply(&s, "+OK deleted\r\n");
    Reply(&s, "+OK bye\r\n");
    ScriptedServer server(s);
    uint32_t remaining = 9;
    EXPECT_EQ(Receive(server, &remaining, 1), 0);
    EXPECT_EQ(remaining, 0u);
    server.WaitScriptsDone(2000);
    EXPECT_NE(server.Received().find("DELE 1\r\nQUIT\r\n"), std::string::npos) << server.Received();
    auto d = FilesEnding(queue_, ".d");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(ReadFileBytes(queue_ + d[0]), "no head at all\r\n");
    EXPECT_EQ(FilesEnding(queue_, ".x").size(), 1u);
}

// A server holding one new message of 30 bytes: login, STAT, LIST, UIDL,
// LIST of the message, RETR and QUIT.
Script OneNewMessage() {
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK 1 30\r\n");
    Reply(&s, "+OK\r\n1 30\r\n.\r\n");
    Reply(&s, "+OK\r\n1 UA\r\n.\r\n");
    Reply(&s, "+OK 1 30\r\n");
    Reply(&s, "+OK\r\n" + kBody + ".\r\n");
    Reply(&s, "+OK\r\n");
    return s;
}

TEST_F(ReceiveTest, AnExistingPairIsNeverOverwritten) {
    // The identifier counter says the next message is 00000101; that pair exists.
    WriteFileBytes(root_ / "po/kelt.lzs", std::string("\x00\x01\x00\x00", 4));
    std::filesystem::create_directories(queue_);
    WriteFileBytes(queue_ + "00000101.d", "old message\r\n");
    WriteFileBytes(queue_ + "00000101.x", "XFILE\r\nP jan other\r\n");
    ScriptedServer server(OneNewMessage());
    EXPECT_EQ(Receive(server), 0);
    EXPECT_EQ(ReadFileBytes(queue_ + "00000101.d"), "old message\r\n");
    EXPECT_EQ(ReadFileBytes(queue_ + "00000101.x"), "XFILE\r\nP jan other\r\n");
    auto d = FilesEnding(queue_, ".d");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(ReadFileBytes(queue_ + d[1]), kBody);
}

// A D-file made by another process under the next identifier (its X-file
// not written yet), and X-files left without their D-files under the next
// two (one spelled in upper case): all are skipped and stay as they were.
TEST_F(ReceiveTest, NamesTakenByOthersAreSkipped) {
    WriteFileBytes(root_ / "po/kelt.lzs", std::string("\x00\x01\x00\x00", 4));
    std::filesystem::create_directories(queue_);
    WriteFileBytes(queue_ + "00000101.d", "being written\r\n");
    WriteFileBytes(queue_ + "00000102.x", "XFILE\r\nP jan other\r\n");
    WriteFileBytes(queue_ + "00000103.X", "XFILE\r\nP jan third\r\n");  // a name in another case is the same
    ScriptedServer server(OneNewMessage());
    EXPECT_EQ(Receive(server), 0);
    EXPECT_EQ(ReadFileBytes(queue_ + "00000101.d"), "being written\r\n");
    EXPECT_FALSE(PathExists(queue_ + "00000101.x"));
    EXPECT_FALSE(PathExists(queue_ + "00000102.d"));
    EXPECT_EQ(ReadFileBytes(queue_ + "00000102.x"), "XFILE\r\nP jan other\r\n");
    EXPECT_EQ(ReadFileBytes(queue_ + "00000103.X"), "XFILE\r\nP jan third\r\n");
    EXPECT_FALSE(PathExists(queue_ + "00000103.d"));
    EXPECT_EQ(ReadFileBytes(queue_ + "00000104.d"), kBody);
    EXPECT_TRUE(PathExists(queue_ + "00000104.x"));
}

// Login, STAT, LIST and UIDL (lines as given) of a server holding count
// messages of 30 bytes.
Script Listing(int count, const std::string& uidlLines) {
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK " + std::to_string(count) + " " + std::to_string(30 * count) + "\r\n");
    std::string list = "+OK\r\n";
    for (int n = 1; n <= count; ++n) list += std::to_string(n) + " 30\r\n";
    Reply(&s, list + ".\r\n");
    Reply(&s, "+OK\r\n" + uidlLines + ".\r\n");
    return s;
}

std::string Head(const std::string& messageId) { return "Subject: s\r\nMessage-ID: " + messageId + "\r\n\r\n"; }

// TOP n 0 (with the LIST n before it) and RETR n (with its LIST n).
void Top(Script* s, int n, const std::string& messageId) {
    Reply(s, "+OK " + std::to_string(n) + " 30\r\n");
    Reply(s, "+OK\r\n" + Head(messageId) + ".\r\n");
}
void Retr(Script* s, int n, const std::string& messageId) {
    Reply(s, "+OK " + std::to_string(n) + " 30\r\n");
    Reply(s, "+OK\r\n" + Head(messageId) + "text\r\n.\r\n");
}
// QUIT, then the server closes (a client that strays from the script ends
// instead of waiting for replies that never come).
void Quit(Script* s) {
    Reply(s, "+OK bye\r\n");
    s->push_back(S::Close());
}

// The commands the server read, one per line, without CR LF.
std::vector<std::string> Commands(const ScriptedServer& server) {
    std::vector<std::string> out;
    std::string text = server.Received();
    for (size_t at = 0, next; (next = text.find("\r\n", at)) != std::string::npos; at = next + 2)
        out.push_back(text.substr(at, next - at));
    return out;
}

bool Sent(const ScriptedServer& server, const std::string& command) {
    std::vector<std::string> c = Commands(server);
    return std::find(c.begin(), c.end(), command) != c.end();
}

class ReceiveBoxTest : public ReceiveTest {
protected:
    // A box file of the account at server with these entry lines.
    void WriteBox(const ScriptedServer& server, const std::vector<std::string>& entries) {
        std::filesystem::create_directories(queue_);
        std::string text = server.HostPort() + "&jan\r\n";
        for (const std::string& e : entries) text += e + "\r\n";
        WriteFileBytes(queue_ + "jan0001.pmx", text);
    }
    std::vector<std::string> BoxLines() {
        std::vector<std::string> files = FilesEnding(queue_, ".pmx");
        EXPECT_EQ(files.size(), 1u);
        std::vector<std::string> lines;
        if (files.empty()) return lines;
        std::string text = ReadFileBytes(queue_ + files[0]);
        size_t at = text.find("\r\n");
        for (size_t next; at != std::string::npos && (next = text.find("\r\n", at + 2)) != std::string::npos;
             at = next)
            lines.push_back(text.substr(at + 2, next - at - 2));
        return lines;
    }
};

// A server may give a new message the UIDL of one deleted long ago.  A box
// entry that is to be deleted at once and matches only by that UIDL is first
// confirmed by the message's head: another identity makes the message new
// (retrieved, not deleted); the same identity lets DELE go out.
TEST_F(ReceiveBoxTest, AReusedUidlIsConfirmedByIdentityBeforeDele) {
    const std::string oldEntry = "0001386E3D000002UA<old@x>";
    {
        Script s = Listing(1, "1 UA\r\n");
        Top(&s, 1, "<new@x>");
        Retr(&s, 1, "<new@x>");
        Quit(&s);
        ScriptedServer server(s);
        WriteBox(server, {oldEntry});
        uint32_t remaining = 9;
        EXPECT_EQ(Receive(server, &remaining), 0);
        server.WaitScriptsDone(5000);
        EXPECT_TRUE(Sent(server, "TOP 1 0")) << server.Received();
        EXPECT_TRUE(Sent(server, "RETR 1")) << server.Received();
        EXPECT_FALSE(Sent(server, "DELE 1")) << server.Received();
        EXPECT_EQ(remaining, 0u);
        std::vector<std::string> lines = BoxLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, 4), "0000");
        EXPECT_EQ(lines[0].substr(12), "0002UA<new@x>");
        auto d = FilesEnding(queue_, ".d");
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(ReadFileBytes(queue_ + d[0]), Head("<new@x>") + "text\r\n");
    }
    for (const std::string& f : FilesEnding(queue_, "")) std::filesystem::remove(queue_ + f);
    {
        Script s = Listing(1, "1 UA\r\n");
        Top(&s, 1, "<old@x>");
        Reply(&s, "+OK deleted\r\n");
        Quit(&s);
        ScriptedServer server(s);
        WriteBox(server, {oldEntry});
        EXPECT_EQ(Receive(server), 0);
        server.WaitScriptsDone(5000);
        EXPECT_TRUE(Sent(server, "DELE 1")) << server.Received();
        EXPECT_FALSE(Sent(server, "RETR 1")) << server.Received();
        EXPECT_TRUE(FilesEnding(queue_, ".d").empty());
    }
}

// A head that cannot be read leaves the message on the server for now:
// neither deleted nor fetched again.
TEST_F(ReceiveBoxTest, AnUnconfirmedUidlMatchIsNotDeleted) {
    Script s = Listing(1, "1 UA\r\n");
    Reply(&s, "+OK 1 30\r\n");
    Reply(&s, "-ERR no TOP here\r\n");
    Quit(&s);
    ScriptedServer server(s);
    WriteBox(server, {"0001386E3D000002UA<old@x>"});
    uint32_t remaining = 9;
    EXPECT_EQ(Receive(server, &remaining), 0);
    server.WaitScriptsDone(5000);
    EXPECT_FALSE(Sent(server, "DELE 1")) << server.Received();
    EXPECT_FALSE(Sent(server, "RETR 1")) << server.Received();
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(BoxLines(), std::vector<std::string>{"0001386E3D000002UA<old@x>"});
}

// UIDL lines count by their message number: an overlong id, a bare CR
// (which ends a line) or lines out of order spoil nothing for the other
// messages.  Messages 1 and 3 are known by UIDL; message 2 is new.  An
// invalid id counts as none: that message alone is then known by its
// identity (one TOP) and recorded without UIDL.
TEST_F(ReceiveBoxTest, UidlLinesAreTakenByTheirMessageNumber) {
    struct Case {
        const char* name;
        std::string uidlLines;
        bool topOfNew;         // identity read because message 2 has no id
        std::string newEntry;  // the new entry from its UIDL length on
    } cases[] = {
        {"overlong", "1 U1\r\n2 " + std::string(71, 'u') + "\r\n3 UC\r\n", true, "0000<m2@x>"},
        {"seventy", "1 U1\r\n2 " + std::string(70, 'v') + "\r\n3 UC\r\n", false,
         "0046" + std::string(70, 'v') + "<m2@x>"},
        {"out of order", "3 UC\r\n2 U2\r\n1 U1\r\n", false, "0002U2<m2@x>"},
        {"bare CR", "1 U1\r\n2 U\r2\r\n3 UC\r\n", false, "0001U<m2@x>"},
        {"control byte", std::string("1 U1\r\n2 U\x01") + "2\r\n3 UC\r\n", true, "0000<m2@x>"},
        {"blank inside", "1 U1\r\n2 U 2\r\n3 UC\r\n", true, "0000<m2@x>"},
        {"noise lines", "x y\r\n0 U0\r\n9 U9\r\n\r\n3 UC\r\n1 U1\r\n2 U2\r\n", false, "0002U2<m2@x>"},
    };
    for (const Case& c : cases) {
        for (const std::string& f : FilesEnding(queue_, "")) std::filesystem::remove(queue_ + f);
        host_.texts.clear();
        Script s = Listing(3, c.uidlLines);
        if (c.topOfNew) Top(&s, 2, "<m2@x>");
        Retr(&s, 2, "<m2@x>");
        Quit(&s);
        ScriptedServer server(s);
        WriteBox(server, {"0000386E3D000002U1<m1@x>", "0000386E3D000002UC<m3@x>"});
        uint32_t remaining = 9;
        EXPECT_EQ(Receive(server, &remaining), 0) << c.name;
        server.WaitScriptsDone(5000);
        EXPECT_EQ(Sent(server, "TOP 2 0"), c.topOfNew) << c.name << ": " << server.Received();
        EXPECT_TRUE(Sent(server, "RETR 2")) << c.name << ": " << server.Received();
        EXPECT_FALSE(Sent(server, "RETR 1")) << c.name;
        EXPECT_FALSE(Sent(server, "RETR 3")) << c.name;
        EXPECT_TRUE(host_.Saw(Cz(("POP3 spojení s '" + server.HostPort() + "' řádně ukončeno.").c_str())))
            << c.name;
        EXPECT_EQ(remaining, 0u) << c.name;
        std::vector<std::string> lines = BoxLines();
        ASSERT_EQ(lines.size(), 3u) << c.name;
        EXPECT_EQ(lines[0], "0000386E3D000002U1<m1@x>") << c.name;
        EXPECT_EQ(lines[1], "0000386E3D000002UC<m3@x>") << c.name;
        EXPECT_EQ(lines[2].substr(12), c.newEntry) << c.name;
    }
}

// Before two or more retrievals the server is asked for its capabilities.
// A server that refuses CAPA or does not list PIPELINING gets the session
// of one command at a time, byte for byte: here RETR 1 is refused, and
// nothing of message 2 may have gone out before QUIT.
TEST_F(ReceiveBoxTest, WithoutPipeliningOneCommandGoesOutAtATime) {
    const char* capas[] = {
        "-ERR unknown command\r\n",
        "+OK\r\nTOP\r\nUIDL\r\nUSER\r\n.\r\n",
        "+OK\r\nX-PIPELINING\r\nPIPELININGS\r\n.\r\n",
    };
    for (const char* capa : capas) {
        Script s = Listing(2, "1 UA\r\n2 UB\r\n");
        Reply(&s, capa);
        Reply(&s, "+OK 1 30\r\n");
        Reply(&s, "-ERR locked\r\n");
        Quit(&s);
        ScriptedServer server(s);
        EXPECT_EQ(Receive(server), RIVEZODE_RETRIEVAL_REFUSED) << capa;
        server.WaitScriptsDone(5000);
        EXPECT_EQ(server.Received(), "USER jan\r\nPASS pw\r\nSTAT\r\nLIST\r\nUIDL\r\nCAPA\r\nLIST 1\r\nRETR 1\r\nQUIT\r\n")
            << capa;
        EXPECT_TRUE(host_.Saw(Cz(("POP3 spojení s '" + server.HostPort() + "' řádně ukončeno.").c_str()))) << capa;
    }
}

std::string Body(int n) { return Head("<m" + std::to_string(n) + "@x>") + "text " + std::to_string(n) + "\r\n"; }

// A server that announces PIPELINING gets the LIST and RETR of the next
// messages before it has answered the first ones (the script reads all six
// commands before it replies at all; a client waiting for replies would
// stall until the pump interrupts it), and each DELE after its message is
// stored, answered in turn.
TEST_F(ReceiveBoxTest, APipeliningServerGetsTheNextCommandsAhead) {
    Script s = Listing(3, "1 UA\r\n2 UB\r\n3 UC\r\n");
    Reply(&s, "+OK\r\nUIDL\r\npipelining\r\n.\r\n");
    for (int i = 0; i < 5; ++i) s.push_back(S::ReadLine());
    std::string replies;
    for (int n = 1; n <= 3; ++n) replies += "+OK " + std::to_string(n) + " 30\r\n+OK\r\n" + Body(n) + ".\r\n";
    Reply(&s, replies);
    for (int i = 0; i < 2; ++i) s.push_back(S::ReadLine());
    Reply(&s, "+OK\r\n+OK\r\n-ERR locked\r\n");
    Quit(&s);
    ScriptedServer server(s);
    host_.onPump = [this] {
        if (host_.pumps > 5) rz::InterruptionFlag = 1;
    };
    uint32_t remaining = 9;
    EXPECT_EQ(Receive(server, &remaining, 1), 0);
    host_.onPump = nullptr;
    server.WaitScriptsDone(5000);
    EXPECT_EQ(server.Received(),
              "USER jan\r\nPASS pw\r\nSTAT\r\nLIST\r\nUIDL\r\nCAPA\r\n"
              "LIST 1\r\nRETR 1\r\nLIST 2\r\nRETR 2\r\nLIST 3\r\nRETR 3\r\n"
              "DELE 1\r\nDELE 2\r\nDELE 3\r\nQUIT\r\n");
    EXPECT_EQ(remaining, 0u);
    std::vector<std::string> d = FilesEnding(queue_, ".d");
    ASSERT_EQ(d.size(), 3u);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(ReadFileBytes(queue_ + d[n - 1]), Body(n)) << n;
    EXPECT_EQ(FilesEnding(queue_, ".x").size(), 3u);
    EXPECT_EQ(BoxLines().size(), 3u);
    EXPECT_TRUE(host_.Saw(Cz("Zásilka č. 1 smazána.")));
    EXPECT_TRUE(host_.Saw(Cz("Zásilka č. 2 smazána.")));
    EXPECT_FALSE(host_.Saw(Cz("Zásilka č. 3 smazána.")));
    EXPECT_TRUE(host_.Saw("-ERR locked"));
    EXPECT_TRUE(host_.Saw(Cz(("POP3 spojení s '" + server.HostPort() + "' řádně ukončeno.").c_str())));
}

// A refused retrieval in the middle of a pipeline ends the call with 8 as
// it would one command at a time; the message already asked for after it
// is read and thrown away, the DELE still outstanding is answered, and QUIT
// gets its own reply.
TEST_F(ReceiveBoxTest, ARefusalInsideThePipelineLeavesTheSessionInStep) {
    Script s = Listing(3, "1 UA\r\n2 UB\r\n3 UC\r\n");
    Reply(&s, "+OK\r\nPIPELINING\r\n.\r\n");
    for (int i = 0; i < 5; ++i) s.push_back(S::ReadLine());
    Reply(&s, "+OK 1 30\r\n+OK\r\n" + Body(1) + ".\r\n+OK 2 30\r\n-ERR locked\r\n+OK 3 30\r\n+OK\r\n" + Body(3) +
                  ".\r\n");
    Reply(&s, "+OK\r\n");  // DELE 1
    Quit(&s);
    ScriptedServer server(s);
    host_.onPump = [this] {
        if (host_.pumps > 5) rz::InterruptionFlag = 1;
    };
    EXPECT_EQ(Receive(server, nullptr, 1), RIVEZODE_RETRIEVAL_REFUSED);
    host_.onPump = nullptr;
    server.WaitScriptsDone(5000);
    EXPECT_EQ(Commands(server).back(), "QUIT") << server.Received();
    EXPECT_TRUE(Sent(server, "DELE 1")) << server.Received();
    EXPECT_FALSE(Sent(server, "DELE 3")) << server.Received();
    EXPECT_TRUE(host_.Saw(Cz("Požadavek na příjem souboru odmítnut.")));
    EXPECT_TRUE(host_.Saw(Cz("Zásilka č. 1 smazána.")));
    EXPECT_TRUE(host_.Saw(Cz(("POP3 spojení s '" + server.HostPort() + "' řádně ukončeno.").c_str())));
    std::vector<std::string> d = FilesEnding(queue_, ".d");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(ReadFileBytes(queue_ + d[0]), Body(1));
    EXPECT_EQ(BoxLines().size(), 1u);
}

// A box entry that cannot be written (the disk is full: here a file-size
// limit that the box file already exceeds) is not silent: a status text
// and a log line say so.  The message itself is queued as a complete pair.
TEST_F(ReceiveBoxTest, ABoxEntryThatCannotBeWrittenIsReported) {
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK\r\n");
    Retr(&s, 1, "<a@x>");
    Quit(&s);
    ScriptedServer server(s);
    std::vector<std::string> filler(300, "0000386E3D000005FILLR<filler@example.org>");
    WriteBox(server, filler);
    std::string boxBefore = ReadFileBytes(queue_ + "jan0001.pmx");
    ASSERT_GT(boxBefore.size(), 8192u);
    int code = RunInChild(
        [&] {
            static std::string log;
            rz::BeginCall(&host_.window, kStatusMessage);
            if (rz::OpenPostOffice(root_.path().c_str()) != 0) return 10;
            rz::ConfigurationHold hold;
            rz::SetQueueFolder("jan", nullptr);
            rz::PrepareIncomingQueue();
            rz::SetLogSink([](const char* text) { log += text; });
            rz::ConnHandle handle = 0;
            if (rz::Pop3Open(&handle, server.HostPort().c_str(), "jan", "pw", 0, &host_.window, nullptr,
                             kStatusMessage) != 0)
                return 11;
            char uidl[] = "UA";
            POP3MessageEntry entry{};
            entry.size = 30;
            entry.number = 1;
            entry.flags = RIVEZODE_POP3_RETRIEVE;
            entry.uidl = uidl;
            int32_t r = rz::RetrieveMarked(handle, &entry, 1, "jan", server.HostPort().c_str(), "jan", 0);
            rz::Pop3Quit(handle);
            bool told = host_.Saw(Cz("Chyba při zápisu záznamu o přijetí zásilky č. 1."));
            bool logged = log.find(Cz("Chyba 2 při zápisu záznamu o přijetí zásilky č. 1 účtu 'jan' do souboru '")) !=
                          std::string::npos;
            return (r == 0 ? 0 : 1) | (told ? 0 : 2) | (logged ? 0 : 4);
        },
        8192);
    EXPECT_EQ(code, 0) << ::testing::PrintToString(FilesEnding(queue_, ""));
    EXPECT_EQ(FilesEnding(queue_, ".d").size(), 1u);
    EXPECT_EQ(FilesEnding(queue_, ".x").size(), 1u);
    EXPECT_EQ(ReadFileBytes(queue_ + "jan0001.pmx"), boxBefore);
}

// A size of 4 GiB or more saturates instead of wrapping to a small number,
// so the size limit still holds the message back.
TEST_F(ReceiveTest, SizesOfFourGigabytesAndMoreStayAboveTheLimit) {
    const char* sizes[] = {"4294967396", "4294967295", "4294967296", "99999999999999999999", "2147483648"};
    for (const char* size : sizes) {
        Script s = {S::Send("+OK ready\r\n")};
        Reply(&s, "+OK\r\n");
        Reply(&s, "+OK\r\n");
        Reply(&s, std::string("+OK 1 ") + size + "\r\n");
        Reply(&s, std::string("+OK\r\n1 ") + size + "\r\n.\r\n");
        Reply(&s, "+OK\r\n1 UA\r\n.\r\n");
        Quit(&s);
        ScriptedServer server(s);
        rz::MessageSizeLimit = 10000;
        uint32_t rc = 0, rs = 0, skipped = 0;
        EXPECT_EQ(rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", server.HostPort().c_str(), "jan", "pw", 0,
                                  0, &rc, &rs, &host_.window, nullptr, kStatusMessage, &skipped),
                  0)
            << size;
        server.WaitScriptsDone(5000);
        EXPECT_EQ(skipped, 1u) << size;
        EXPECT_EQ(rc, 1u) << size;
        uint64_t expected = std::min<uint64_t>(std::strtoull(size, nullptr, 10), UINT32_MAX);
        if (std::strlen(size) > 19) expected = UINT32_MAX;
        EXPECT_EQ(rs, expected) << size;
        EXPECT_FALSE(Sent(server, "RETR 1")) << size;
    }
    rz::MessageSizeLimit = -1;
}

// A message file that cannot be written (the disk is full: here a file-size
// limit) ends the retrieval with 6; the rest of the message is still read,
// so QUIT gets its own reply and the session ends in step.
TEST_F(ReceiveTest, AWriteFailureDuringRetrievalKeepsTheSessionInStep) {
    std::string body = "Subject: big\r\nMessage-ID: <big@x>\r\n\r\n";
    while (body.size() < 200000) body += std::string(72, 'b') + "\r\n";
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK 1 " + std::to_string(body.size()) + "\r\n");
    Reply(&s, "+OK\r\n1 " + std::to_string(body.size()) + "\r\n.\r\n");
    Reply(&s, "+OK\r\n1 UA\r\n.\r\n");
    Reply(&s, "+OK 1 " + std::to_string(body.size()) + "\r\n");
    Reply(&s, "+OK\r\n" + body + ".\r\n");
    Quit(&s);
    ScriptedServer server(s);
    std::filesystem::create_directories(queue_);
    int code = RunInChild(
        [&] {
            int32_t r = Receive(server);
            bool inStep = host_.Saw(Cz(("POP3 spojení s '" + server.HostPort() + "' řádně ukončeno.").c_str()));
            bool told = host_.Saw(Cz("Chyba při zápisu do výstupního souboru."));
            return (r == RIVEZODE_WRITE_FAILED ? 0 : 1) | (inStep ? 0 : 2) | (told ? 0 : 4);
        },
        16384);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(server.WaitScriptsDone(5000));
    std::vector<std::string> c = Commands(server);
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[c.size() - 2], "RETR 1");
    EXPECT_EQ(c.back(), "QUIT");
    EXPECT_TRUE(FilesEnding(queue_, ".d").empty());
    EXPECT_TRUE(FilesEnding(queue_, ".x").empty());
}

// When the server refuses DELE the message is still on the server: it
// keeps its place in the returned list and in the counts, and DELE is sent
// once only.
TEST_F(ReceiveTest, ARefusedDeleKeepsTheMessageInTheList) {
    struct Case {
        const char* name;
        uint16_t marks;
        int32_t deleteAfter;
    } cases[] = {
        {"delete after retrieval", RIVEZODE_POP3_RETRIEVE, 1},
        {"marked and delete after retrieval", RIVEZODE_POP3_RETRIEVE | RIVEZODE_POP3_DELETE, 1},
        {"marked for deletion only", RIVEZODE_POP3_DELETE, 0},
    };
    for (const Case& c : cases) {
        Script s = {S::Send("+OK ready\r\n")};
        Reply(&s, "+OK\r\n");
        Reply(&s, "+OK\r\n");
        Reply(&s, "+OK 1 30\r\n");
        Reply(&s, "+OK 1 UA\r\n");  // the unchanged server's last message
        if (c.marks & RIVEZODE_POP3_RETRIEVE) Retr(&s, 1, "<a@x>");
        Reply(&s, "-ERR message locked\r\n");
        Quit(&s);
        ScriptedServer server(s);
        char uidl[] = "UA";
        char identity[] = "<a@x>";
        POP3MessageEntry marked{};
        marked.size = 30;
        marked.number = 1;
        marked.flags = c.marks;
        marked.uidl = uidl;
        marked.identity = identity;
        POP3MessageEntry* after = nullptr;
        uint32_t notRetrieved = 9, notRetrievedSize = 9, serverCount = 9, serverSize = 9;
        EXPECT_EQ(RiveZodePOP3GetOrEraseMessages(root_.path().c_str(), nullptr, &marked, 1, &after, &notRetrieved,
                                                 &notRetrievedSize, &serverCount, &serverSize, "jan",
                                                 server.HostPort().c_str(), "jan", "pw", 0, c.deleteAfter,
                                                 &host_.window, nullptr, kStatusMessage),
                  0)
            << c.name;
        server.WaitScriptsDone(5000);
        std::vector<std::string> commands = Commands(server);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "DELE 1"), 1) << c.name << ": " << server.Received();
        EXPECT_EQ(serverCount, 1u) << c.name;
        EXPECT_EQ(serverSize, 30u) << c.name;
        ASSERT_NE(after, nullptr) << c.name;
        EXPECT_EQ(after[0].flags & RIVEZODE_POP3_DELETED, 0) << c.name;
        RiveZodePOP3FreeListOfMessages(after, serverCount);
    }
}

}  // namespace
}  // namespace rztest
