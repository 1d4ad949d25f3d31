// Line input from a scripted peer: line ends, editing characters, cutting of
// over-long lines, a CR whose LF arrives later, and the peer's close.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/receive_ring.h"
#include "net_helpers.h"
#include "support/scripted_server.h"

using rztest::Script;
using rztest::ScriptStep;

namespace {

// One script and the lines it must give. The size is that of the whole buffer, terminator
// included, so a line holds at most size - 1 characters.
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
    // Two cuts worked out. With size 16, "hello world 123456" fills 15 characters up to "123"; the
    // blank at index 11 is 4 back, so the line ends before it and " 123456" remains. With size 200
    // the cut is at 199: a blank at index 100 is 99 back and is used, one at index 99 is 100 back
    // and is not, so all 199 characters go out and 51 remain.
    const std::vector<LineCase> cases = {
        {"exactly size-1 characters", {ScriptStep::Send(fifteen + "\r\n")}, 16, {fifteen}},
        {"one more is cut after size-1", {ScriptStep::Send(fifteen + "6\r\nnext\r\n")}, 16,
         {fifteen, "6", "next"}},
        {"cut at a near blank", {ScriptStep::Send("hello world 123456\r\n")}, 16,
         {"hello world", " 123456"}},
        {"tab counts as blank", {ScriptStep::Send("hello\tworld123456\r\n")}, 12,
         {"hello", "\tworld12345", "6"}},
        {"blank 99 back is near", {ScriptStep::Send(Xs(100) + " " + Xs(150) + "\r\n")}, 200,
         {Xs(100), " " + Xs(150)}},
        {"blank 100 back is too far", {ScriptStep::Send(Xs(99) + " " + Xs(150) + "\r\n")}, 200,
         {Xs(99) + " " + Xs(99), Xs(51)}},
        {"blank right after the cut", {ScriptStep::Send("hello world 123 tail\r\n")}, 16,
         {"hello world 123", " tail"}},
        {"blank only at the line start", {ScriptStep::Send(" " + Xs(20) + "\r\n")}, 16,
         {" " + Xs(14), Xs(6)}},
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
        // The peer closes after its script, so a line too many fails at once.
        rztest::Script script = lc.script;
        script.push_back(ScriptStep::Close());
        rztest::ScriptedServer server(script);
        ASSERT_TRUE(server.ok());
        rz::Connection* c = ConnectTo(server.port());
        ASSERT_NE(c, nullptr);
        // The buffer has exactly the size under test, so a memory checker would see a write past
        // it.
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
    // Waiting for the script to finish means that both lines and the close have been sent before
    // the first read. The lines must still come out before the failure is reported.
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
    // ReadBlock reports failure as -1, where ReadLine uses 0.
    EXPECT_EQ(rz::ReadBlock(c, line, 8), -1);
}

TEST_F(LineRules, UnterminatedLastLineIsNotALine) {
    rztest::ScriptedServer server({ScriptStep::Send("no end"), ScriptStep::Close()});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    char line[512];
    // The six characters were received but have no line end, so the close turns them into a
    // failure, not a last line.
    EXPECT_EQ(rz::ReadLine(c, line, sizeof line), 0);
    EXPECT_EQ(c->lastError, rz::kErrDisconnected);
}

TEST_F(LineRules, ResetByPeerFails) {
    // The pause lets the connection be set up before the reset, so that the reset meets the read
    // and not the connect.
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
        // Lengths step through 0 to 699 in jumps of 37, so line starts fall at ever different
        // places in the ring. The number in front tells which line was lost or moved, and even the
        // longest fits the 8192-byte buffer.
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
    // Line ends count as received bytes too, though no caller sees them.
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
    // Each full ring of backspaces comes out as an empty line. With the smallest ring, 16384
    // bytes, 2 MB fills it about 128 times, so 1000 calls are ample and the bound only stops a
    // loop without progress.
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
    // A buffer of one byte has room for the terminator alone. No line is taken, but the buffer is
    // still emptied.
    EXPECT_EQ(rz::ReadLine(c, line, 1), 0);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(rz::ReadLine(nullptr, line, 4), 0);
    // TryReadLine has -1 for "no line", because 0 is the length of an empty line.
    EXPECT_EQ(rz::TryReadLine(c, nullptr, 4), -1);
    // A connection that was created but never connected fails in each call without waiting.
    rz::Connection* unconnected = rz::CreateConnection(nullptr, nullptr, 0);
    EXPECT_EQ(rz::ReadLine(unconnected, line, 4), 0);
    EXPECT_EQ(rz::ReadBlock(unconnected, line, 4), -1);
    EXPECT_EQ(rz::SendLine(unconnected, "x", 1), 0);
}

TEST_F(LineRules, SendLineAndLargeSendAll) {
    const size_t big = 4 * 1024 * 1024;
    // The peer pauses before it reads the 4 MB. The socket buffers fill up meanwhile, so SendAll
    // has to wait and carry on after partial writes.
    rztest::ScriptedServer server({ScriptStep::ReadLine(), ScriptStep::Pause(300), ScriptStep::Read(big)});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rz::SendLine(c, "USER someone", 12), 1);
    std::string data(big, 0);
    // The pattern runs through all 256 byte values before it repeats, so zeros and line ends must
    // pass unchanged as well.
    for (size_t i = 0; i < big; ++i) data[i] = static_cast<char>(i * 7);
    EXPECT_EQ(rz::SendAll(c, data.data(), static_cast<int>(big)), static_cast<int>(big));
    // The 14 bytes are the 12 characters of the command and the CR LF that SendLine adds.
    EXPECT_EQ(c->bytesSent, big + 14);
    ASSERT_TRUE(server.WaitScriptsDone(20000));
    EXPECT_EQ(server.Received(), "USER someone\r\n" + data);
}

// The line rules written out plainly, for input without editing characters:
// scan from the head for a line end or size bytes without one, remembering
// the last blank; copy up to size - 1 characters; a cut goes before the last
// blank when that lies fewer than 100 characters back (never at the line's
// first character, and a blank right after the cut is the cut itself); a CR
// at the end of the buffered data, or a cut there, lets a following LF go.
struct LineModel {
    std::string ring;     // buffered bytes, head first
    std::string pending;  // sent by the peer, not yet received
    size_t capacity = 0;  // ringSize - 1
    // Set when a line ended in a CR that was the last buffered byte. Whether an LF belongs to it
    // is only known once the next byte arrives.
    bool skipLF = false;

    // One receive takes all that is waiting, as far as the ring has room.
    void Receive() {
        // The ring never holds more than capacity bytes, so the subtraction cannot wrap. What does
        // not fit stays in pending, as it would stay in the socket.
        size_t n = std::min(capacity - ring.size(), pending.size());
        ring += pending.substr(0, n);
        pending.erase(0, n);
    }
    // Returns the length of the line, 0 for an empty one, or -1 when there is none yet. The first
    // pass looks only at what is buffered, and a receive happens once, between the passes, if that
    // was not enough.
    int Try(std::string* line, int size) {
        bool found = false;
        long blank = -1;
        for (int pass = 1; pass <= 2 && !found; ++pass) {
            // The note is used up only when a byte is there to look at. After "one\r" and an empty
            // ring it must last until "\ntwo" arrives, or the LF would count as an empty line.
            if (!ring.empty()) {
                if (skipLF && ring[0] == '\n') ring.erase(0, 1);
                skipLF = false;
            }
            // Positions count from the head, which may have moved by one, and the second pass
            // scans everything again, so the blank is looked for afresh.
            blank = -1;
            for (size_t i = 0; i < ring.size() && !found; ++i) {
                if (ring[i] == '\r' || ring[i] == '\n') {
                    found = true;
                } else if (ring[i] == ' ' || ring[i] == '\t') {
                    blank = static_cast<long>(i);
                }
                // The scan takes size bytes, one more than fits, to see what follows the cut. A
                // line of exactly size - 1 characters therefore ends at its own line end and is
                // not cut.
                if (static_cast<int>(i) + 1 == size) found = true;
            }
            if (!found && pass == 1) Receive();
        }
        if (!found) return -1;
        size_t i = 0;
        line->clear();
        while (i < ring.size() && ring[i] != '\r' && ring[i] != '\n' &&
               static_cast<int>(line->size()) < size - 1)
            *line += ring[i++];
        if (i < ring.size() && (ring[i] == '\r' || ring[i] == '\n')) {
            // An LF right behind the CR goes with it. If the CR is the last byte, the note is left
            // for the next call instead.
            char end = ring[i++];
            if (end == '\r' && i == ring.size()) skipLF = true;
            else if (end == '\r' && ring[i] == '\n') ++i;
        } else {
            long cut = static_cast<long>(line->size());
            // A blank at index size - 1 is equal to cut, so it fails the second test and the full
            // line stands. A blank at 0 is left alone, since cutting there would give an empty
            // line and never move on.
            if (blank > 0 && blank < cut && cut - blank < 100) {
                line->resize(static_cast<size_t>(blank));
                // Going back to the blank leaves it in the ring, so the next line starts with it.
                i = static_cast<size_t>(blank);
            } else if (i == ring.size()) {
                skipLF = true;
            }
        }
        ring.erase(0, i);
        return static_cast<int>(line->size());
    }
};

// The rules with the editing characters, byte by byte as they are stated:
// scan from the head for a line end, or for size - 1 characters after the
// edits with one more byte waiting, or a full ring; copy applying the edits
// and remembering the last blank that survives them; then the same ending
// rules as the plain model.
struct EditingModel {
    std::string ring;
    std::string pending;
    size_t capacity = 0;
    bool skipLF = false;

    static bool End(char b) { return b == '\r' || b == '\n'; }
    static bool Erase(char b) { return b == 8 || b == 127; }
    static bool Blank(char b) { return b == ' ' || b == '\t'; }

    void Receive() {
        size_t n = std::min(capacity - ring.size(), pending.size());
        ring += pending.substr(0, n);
        pending.erase(0, n);
    }
    // Counts characters as they will stand after the edits, without copying. The check comes
    // before a byte is counted, so size - 1 characters alone are not enough: with size 16, a
    // sixteenth byte has to wait behind the fifteen.
    bool Found(int size) const {
        int out = 0;
        for (char b : ring) {
            if (End(b) || out == size - 1) return true;
            // An erase on an empty line has no effect. "AB" with a backspace and "C" counts 1, 2,
            // 1, 2.
            out = Erase(b) ? std::max(0, out - 1) : out + 1;
        }
        // A full ring can receive nothing more, so waiting for a line end would never finish.
        return ring.size() == capacity;
    }
    int Try(std::string* line, int size) {
        bool found = false;
        for (int pass = 1; pass <= 2 && !found; ++pass) {
            if (!ring.empty()) {
                if (skipLF && ring[0] == '\n') ring.erase(0, 1);
                skipLF = false;
            }
            found = Found(size);
            if (!found && pass == 1) Receive();
        }
        if (!found) return -1;
        line->clear();
        size_t i = 0;
        // The blank is kept twice: as an index in the edited line, to shorten it, and as a
        // position in the ring, to go on from. The two drift apart as soon as a character has been
        // erased.
        long blank = -1;
        size_t blankPos = 0;
        while (i < ring.size() && !End(ring[i]) && static_cast<int>(line->size()) < size - 1) {
            char b = ring[i];
            if (Erase(b)) {
                if (!line->empty()) line->pop_back();
                // The erased character was the remembered blank, so it can no longer be a cut. An
                // earlier blank is not brought back: after "a b " and a backspace, the one at
                // index 1 is forgotten too.
                if (blank >= static_cast<long>(line->size())) blank = -1;
            } else {
                if (Blank(b)) {
                    blank = static_cast<long>(line->size());
                    blankPos = i;
                }
                *line += b;
            }
            ++i;
        }
        // The line ends in one of four ways: at a line end, right before a blank, back at a near
        // blank, or with the whole ring used up. The order matters, because a blank just after the
        // cut must win over an earlier one.
        long out = static_cast<long>(line->size());
        if (i < ring.size() && End(ring[i])) {
            char end = ring[i++];
            if (end == '\r' && i == ring.size()) skipLF = true;
            else if (end == '\r' && ring[i] == '\n') ++i;
        } else if (i < ring.size() && Blank(ring[i])) {
        } else if (blank > 0 && out - blank < 100) {
            line->resize(static_cast<size_t>(blank));
            // Bytes after the blank stay in the ring with their editing characters, and the next
            // call applies those again.
            i = blankPos;
        } else if (i == ring.size()) {
            // This is reached when a full ring was used up without a line end. The data may have
            // stopped just before an LF, so the note is set here as well.
            skipLF = true;
        }
        ring.erase(0, i);
        return static_cast<int>(line->size());
    }
};

// Input with editing characters now and then, in pieces up to 64 KB that
// fill the ring and run it round several times: TryReadLine gives what the
// byte-by-byte rules give, call by call.
TEST(LineRulesModel, LargePiecesWithEditsFollowTheRules) {
    // The seed is fixed, so a failing round comes back the same in every run.
    std::mt19937 random(20261224);
    const int sizes[] = {2, 16, 100, 512, 513, 8192};
    for (int round = 0; round < 40; ++round) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
        ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
        // The connection lives on the stack outside the table. Zeroing it and attaching a ring to
        // one end of the socket pair is all TryReadLine needs here.
        rz::Connection c;
        std::memset(&c, 0, sizeof c);
        ASSERT_EQ(rz::AttachRing(&c, sv[0]), 0);
        EditingModel model;
        model.capacity = c.ringSize - 1;
        const int size = sizes[random() % 6];
        // Every third round has no editing characters at all, so plain input is checked against
        // this model too.
        const unsigned editing = round % 3 == 0 ? 0 : 1 + random() % 40;  // per thousand
        const unsigned lineEnds = 1 + random() % 60;                      // per thousand
        // Odd rounds have 12 percent blanks, so one is mostly near the cut. Even rounds have 0.5
        // to 1.4 percent, so that the nearest is often 100 or more back.
        const unsigned blanks = round % 2 ? 120 : 5 + random() % 10;       // per thousand
        std::string stream;
        // Between one and four times the ring size, so each round can fill the ring.
        for (size_t n = c.ringSize + random() % (3 * c.ringSize); n > 0; --n) {
            // One draw picks the kind of byte. With editing 20, lineEnds 30 and blanks 120, draws
            // 0 to 19 edit, 20 to 49 end a line, 50 to 169 are blanks and the rest are letters.
            unsigned r = random() % 1000;
            if (r < editing) stream += random() % 2 ? '\b' : '\x7f';
            else if (r < editing + lineEnds) stream += "\r\n\r\n\r"[random() % 5];
            else if (r < editing + lineEnds + blanks) stream += random() % 4 ? ' ' : '\t';
            else stream += static_cast<char>('a' + random() % 26);
        }
        std::vector<char> buffer(static_cast<size_t>(size));
        size_t sent = 0;
        long calls = 0;
        for (;;) {
            if (sent < stream.size()) {
                size_t n = std::min(stream.size() - sent, size_t{1} + random() % 65536);
                // Both ends are non-blocking because one thread writes and reads. A write may be
                // short or fail when the socket is full, so the model is given only the bytes that
                // were accepted.
                ssize_t w = ::write(sv[1], stream.data() + sent, n);
                if (w > 0) {
                    model.pending += stream.substr(sent, static_cast<size_t>(w));
                    sent += static_cast<size_t>(w);
                }
            }
            int got;
            // Drains all lines before more is sent. The model and the ring must also agree on the
            // call that finds no line, as that is where each receives.
            do {
                std::string expected;
                int want = model.Try(&expected, size);
                got = rz::TryReadLine(&c, buffer.data(), size);
                ++calls;
                ASSERT_EQ(got, want) << "round " << round << " size " << size << " call " << calls;
                if (got >= 0) {
                    ASSERT_EQ(std::string(buffer.data()), expected) << "round " << round << " call " << calls;
                }
                // The note must match after every call, since a wrong one would only show up
                // later, as a lost or an extra empty line.
                ASSERT_EQ(c.skipLeadingLF != 0, model.skipLF) << "round " << round;
            } while (got >= 0);
            // Characters left without a line end stay in both rings, and both have agreed that
            // they make no line.
            if (sent == stream.size() && model.pending.empty()) break;
        }
        EXPECT_EQ(c.bytesReceived, stream.size());
        // Nothing else releases the ring of a connection that is not in the table.
        rz::ReleaseRing(&c);
        ::close(sv[0]);
        ::close(sv[1]);
    }
}

// Random plain input in random pieces: TryReadLine gives what the rules
// give, call by call, including the note about a pending LF.
TEST(LineRulesModel, PlainInputFollowsTheRules) {
    std::mt19937 random(20261222);
    // 99, 100 and 101 lie around the 100-character limit for a near blank, and 2 is the smallest
    // size that holds a character.
    const int sizes[] = {2, 3, 5, 16, 50, 99, 100, 101, 150, 512, 513, 8192};
    for (int round = 0; round < 400; ++round) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
        rz::Connection c;
        std::memset(&c, 0, sizeof c);
        ASSERT_EQ(rz::AttachRing(&c, sv[0]), 0);
        LineModel model;
        model.capacity = c.ringSize - 1;
        const int size = sizes[random() % 12];
        const int ends = static_cast<int>(random() % 3);  // LF, CR LF, or CR and LF mixed
        std::string stream;
        // The stream may be empty, and then the single check is that both sides report no line.
        for (int n = static_cast<int>(random() % 3000); n > 0; --n) {
            unsigned r = random() % 100;
            if (r < 70) stream += static_cast<char>('a' + random() % 3);
            else if (r < 85) stream += random() % 2 ? ' ' : '\t';
            else if (ends == 0) stream += '\n';
            else if (ends == 1) stream += "\r\n";
            else stream += random() % 3 == 0 ? '\r' : '\n';
        }
        std::vector<char> buffer(static_cast<size_t>(size));
        size_t sent = 0;
        for (;;) {
            if (sent < stream.size()) {
                // Pieces are 1 to 5 or 1 to 400 bytes long. The short ones often part a CR from
                // its LF, which is when the note is needed.
                size_t n = std::min(stream.size() - sent, size_t{1} + random() % (random() % 2 ? 5 : 400));
                // At most 400 bytes are written before the reader drains the socket, so a full
                // write can be demanded here.
                ASSERT_EQ(::write(sv[1], stream.data() + sent, n), static_cast<ssize_t>(n));
                model.pending += stream.substr(sent, n);
                sent += n;
            }
            int got;
            do {
                std::string expected;
                int want = model.Try(&expected, size);
                got = rz::TryReadLine(&c, buffer.data(), size);
                ASSERT_EQ(got, want) << "round " << round << " size " << size;
                if (got >= 0) {
                    ASSERT_EQ(std::string(buffer.data()), expected) << "round " << round;
                }
                ASSERT_EQ(c.skipLeadingLF != 0, model.skipLF) << "round " << round;
            } while (got >= 0);
            if (sent == stream.size() && model.pending.empty()) break;
        }
        rz::ReleaseRing(&c);
        ::close(sv[0]);
        ::close(sv[1]);
    }
}

}  // namespace
