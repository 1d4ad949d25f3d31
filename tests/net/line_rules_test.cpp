// Line input from a scripted peer: line ends, editing characters, cutting of
// over-long lines, a CR whose LF arrives later, and the peer's close.

#include <string>
#include <vector>

#include "net/connection.h"
#include "net/receive_ring.h"
#include "net_helpers.h"
#include "support/scripted_server.h"

using rztest::Script;
using rztest::ScriptStep;

namespace {

struct LineCase {
    const char* name;
    Script script;
    int size;
    std::vector<std::string> lines;
};

std::string Xs(size_t n) { return std::string(n, 'x'); }

class LineRules : public rztest::NetTest {};

TEST_F(LineRules, DeliversLinesAsTheRulesSay) {
    const std::string fifteen = "123456789012345";
    const std::vector<LineCase> cases = {
        {"exactly size-1 characters", {ScriptStep::Send(fifteen + "\r\n")}, 16, {fifteen}},
        {"one more is cut after size-1", {ScriptStep::Send(fifteen + "6\r\nnext\r\n")}, 16,
         {fifteen, "6", "next"}},
        {"cut at a near blank", {ScriptStep::Send("hello world 123456\r\n")}, 16,
         {"hello world", " 123456"}},
        {"tab counts as blank", {ScriptStep::Send("hello\tworld 123456\r\n")}, 12,
         {"hello", "\tworld", " 123456"}},
        {"blank 99 back is near", {ScriptStep::Send(Xs(100) + " " + Xs(150) + "\r\n")}, 200,
         {Xs(100), " " + Xs(150)}},
        {"blank 100 back is too far", {ScriptStep::Send(Xs(99) + " " + Xs(150) + "\r\n")}, 200,
         {Xs(99) + " " + Xs(99), Xs(51)}},
        {"backspace edits", {ScriptStep::Send("AB\bC\r\n")}, 512, {"AC"}},
        {"DEL edits", {ScriptStep::Send("AB\x7f" "C\r\n")}, 512, {"AC"}},
        {"backspace at line start", {ScriptStep::Send("\b\bX\r\n")}, 512, {"X"}},
        {"bare CR and bare LF", {ScriptStep::Send("a\rb\nc\r\n")}, 512, {"a", "b", "c"}},
        {"CR CR LF is two line ends", {ScriptStep::Send("a\r\r\nb\r\n")}, 512, {"a", "", "b"}},
        {"LF CR is two line ends", {ScriptStep::Send("a\n\rb\r\n")}, 512, {"a", "", "b"}},
        {"empty lines", {ScriptStep::Send("\r\n\r\nz\r\n")}, 512, {"", "", "z"}},
        {"CR LF split across receives",
         {ScriptStep::Send("one\r"), ScriptStep::Pause(300), ScriptStep::Send("\ntwo\r\n")}, 512,
         {"one", "two"}},
        {"line split across receives",
         {ScriptStep::Send("+O"), ScriptStep::Pause(200), ScriptStep::Send("K ready\r\n")}, 512,
         {"+OK ready"}},
        {"long message line", {ScriptStep::Send(Xs(8191) + "\r\n" + Xs(8192) + "\r\n")}, 8192,
         {Xs(8191), Xs(8191), "x"}},
    };
    for (const LineCase& lc : cases) {
        SCOPED_TRACE(lc.name);
        rztest::ScriptedServer server(lc.script);
        ASSERT_TRUE(server.ok());
        rz::Connection* c = ConnectTo(server.port());
        ASSERT_NE(c, nullptr);
        std::vector<char> buffer(static_cast<size_t>(lc.size));
        for (const std::string& expected : lc.lines) {
            ASSERT_EQ(rz::ReadLine(c, buffer.data(), lc.size), 1) << "lastError " << c->lastError;
            EXPECT_EQ(std::string(buffer.data()), expected);
        }
        rz::DestroyConnection(c->handle, 0);
    }
}

TEST_F(LineRules, CloseAfterLastLineDeliversItThenFails) {
    rztest::ScriptedServer server({ScriptStep::Send("first\r\nlast\r\n"), ScriptStep::Close()});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(server.WaitScriptsDone(5000));
    char line[512];
    ASSERT_EQ(rz::ReadLine(c, line, sizeof line), 1);
    EXPECT_STREQ(line, "first");
    ASSERT_EQ(rz::ReadLine(c, line, sizeof line), 1);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(rz::ReadLine(c, line, sizeof line), 0);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(c->lastError, rz::kErrDisconnected);
    // And it stays failed, at once.
    EXPECT_EQ(rz::ReadLine(c, line, sizeof line), 0);
    EXPECT_EQ(rz::ReadBlock(c, line, 8), -1);
}

TEST_F(LineRules, UnterminatedLastLineIsNotALine) {
    rztest::ScriptedServer server({ScriptStep::Send("no end"), ScriptStep::Close()});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    char line[512];
    EXPECT_EQ(rz::ReadLine(c, line, sizeof line), 0);
    EXPECT_EQ(c->lastError, rz::kErrDisconnected);
}

TEST_F(LineRules, ResetByPeerFails) {
    rztest::ScriptedServer server({ScriptStep::Pause(100), ScriptStep::Reset()});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    char line[512];
    EXPECT_EQ(rz::ReadLine(c, line, sizeof line), 0);
    EXPECT_EQ(c->lastError, 10054);
    EXPECT_EQ(rz::IsFatalSocketError(c->lastError), 1);
}

// Many lines of changing length run the ring round several times, with lines
// that straddle its end; nothing may be lost or reordered.
TEST_F(LineRules, RingWrapsWithoutLoss) {
    std::string all;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        std::string l = std::to_string(i) + ":" + std::string(static_cast<size_t>((i * 37) % 700), static_cast<char>('a' + i % 26));
        expected.push_back(l);
        all += l + (i % 3 == 0 ? "\n" : "\r\n");
    }
    rztest::ScriptedServer server({ScriptStep::Send(all), ScriptStep::Close()});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    EXPECT_GE(c->ringSize, 16384u);
    std::vector<char> buffer(8192);
    for (const std::string& l : expected) {
        ASSERT_EQ(rz::ReadLine(c, buffer.data(), 8192), 1);
        ASSERT_EQ(std::string(buffer.data()), l);
    }
    EXPECT_EQ(c->bytesReceived, all.size());
}

// A ring full of editing characters without a line end still makes progress.
TEST_F(LineRules, RingFullOfBackspacesDoesNotHang) {
    std::string junk(2 * 1024 * 1024, '\b');
    rztest::ScriptedServer server({ScriptStep::Send(junk + "ok\r\n")});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    char line[512];
    std::string last;
    for (int i = 0; i < 1000 && last != "ok"; ++i) {
        ASSERT_EQ(rz::ReadLine(c, line, sizeof line), 1);
        last = line;
    }
    EXPECT_EQ(last, "ok");
}

TEST_F(LineRules, BadArgumentsGiveNoLine) {
    rztest::ScriptedServer server({ScriptStep::Send("x\r\n")});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    char line[4] = "abc";
    EXPECT_EQ(rz::ReadLine(c, line, 1), 0);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(rz::ReadLine(nullptr, line, 4), 0);
    EXPECT_EQ(rz::TryReadLine(c, nullptr, 4), -1);
    rz::Connection* unconnected = rz::CreateConnection(nullptr, nullptr, 0);
    EXPECT_EQ(rz::ReadLine(unconnected, line, 4), 0);
    EXPECT_EQ(rz::ReadBlock(unconnected, line, 4), -1);
    EXPECT_EQ(rz::SendLine(unconnected, "x", 1), 0);
}

TEST_F(LineRules, SendLineAndLargeSendAll) {
    const size_t big = 4 * 1024 * 1024;
    rztest::ScriptedServer server({ScriptStep::ReadLine(), ScriptStep::Pause(300), ScriptStep::Read(big)});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rz::SendLine(c, "USER someone", 12), 1);
    std::string data(big, 0);
    for (size_t i = 0; i < big; ++i) data[i] = static_cast<char>(i * 7);
    EXPECT_EQ(rz::SendAll(c, data.data(), static_cast<int>(big)), static_cast<int>(big));
    EXPECT_EQ(c->bytesSent, big + 14);
    ASSERT_TRUE(server.WaitScriptsDone(20000));
    EXPECT_EQ(server.Received(), "USER someone\r\n" + data);
}

}  // namespace
