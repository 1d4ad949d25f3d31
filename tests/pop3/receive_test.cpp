// The receive driver against a scripted server, for what Dovecot will not
// do: a refused RETR, a connection that drops during RETR, a refused STAT,
// an interruption from the host's pump; and a queue pair that already uses
// the next identifier is never overwritten.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/call_state.h"
#include "interface/receive_driver.h"
#include "pop3_helpers.h"
#include "rivezode.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using S = ScriptStep;

void Reply(Script* s, const std::string& reply) {
    s->push_back(S::ReadLine());
    s->push_back(S::Send(reply));
}

// Login, STAT, LIST and UIDL of a server holding two messages of 30 bytes.
Script TwoMessages() {
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK 2 60\r\n");
    Reply(&s, "+OK\r\n1 30\r\n2 30\r\n.\r\n");
    Reply(&s, "+OK\r\n1 UA\r\n2 UB\r\n.\r\n");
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

TEST_F(ReceiveTest, AnExistingPairIsNeverOverwritten) {
    // The identifier counter says the next message is 00000101; that pair exists.
    WriteFileBytes(root_ / "po/kelt.lzs", std::string("\x00\x01\x00\x00", 4));
    std::filesystem::create_directories(queue_);
    WriteFileBytes(queue_ + "00000101.d", "old message\r\n");
    WriteFileBytes(queue_ + "00000101.x", "XFILE\r\nP jan other\r\n");
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK 1 30\r\n");
    Reply(&s, "+OK\r\n1 30\r\n.\r\n");
    Reply(&s, "+OK\r\n1 UA\r\n.\r\n");
    Reply(&s, "+OK 1 30\r\n");
    Reply(&s, "+OK\r\n" + kBody + ".\r\n");
    Reply(&s, "+OK\r\n");
    ScriptedServer server(s);
    EXPECT_EQ(Receive(server), 0);
    EXPECT_EQ(ReadFileBytes(queue_ + "00000101.d"), "old message\r\n");
    EXPECT_EQ(ReadFileBytes(queue_ + "00000101.x"), "XFILE\r\nP jan other\r\n");
    auto d = FilesEnding(queue_, ".d");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(ReadFileBytes(queue_ + d[1]), kBody);
}

}  // namespace
}  // namespace rztest
