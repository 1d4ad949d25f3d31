// Retrievals into a D-file reserved by exclusive creation, against a
// scripted server: the identity taken from the head while the message is
// written must be byte for byte what reading the finished file gives (heads
// folded, without a Message-ID, without header lines, without a body, after
// a mailbox separator, with a line too long for the line buffer, with
// backspaces and lone CRs, longer than the memory kept for them), in step
// and pipelined; and every failure (refused, lost, interrupted, a failed
// write, busy) leaves no file behind.  Heads read with TOP for their
// identity are kept in memory (a temporary file only past that memory) and
// give what the head's file gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "net/connection.h"
#include "pop3/message_identity.h"
#include "pop3/pop3_client.h"
#include "pop3_helpers.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using S = ScriptStep;

Script Login() {
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK in\r\n");
    return s;
}

// The message as the server sends it: dot-stuffed, ended by ".".
std::string Stuffed(const std::string& message) {
    std::string out;
    size_t at = 0;
    while (at < message.size()) {
        size_t end = message.find("\r\n", at);
        std::string line = message.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line[0] == '.') out += '.';
        out += line + "\r\n";
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return out + ".\r\n";
}

class ReservedRetrievalTest : public Pop3Test {
protected:
    // The heads with faulty lines are logged; the log goes nowhere, not
    // into a daily file in the working folder.
    void SetUp() override {
        Pop3Test::SetUp();
        previousSink_ = rz::CurrentLogSink();
        rz::SetLogSink([](const char*) {});
    }
    void TearDown() override {
        rz::SetLogSink(previousSink_);
        Pop3Test::TearDown();
    }
    rz::LogSink previousSink_ = nullptr;
    int Open(ScriptedServer& server, rz::ConnHandle* handle) {
        return rz::Pop3Open(handle, server.HostPort().c_str(), "jan", "pw", 0, &host_.window, nullptr,
                            kStatusMessage);
    }
    // The file taken as NewDataFile takes it; flags for a handle that
    // cannot write.
    rz::ReservedMessageFile Reserve(const std::string& path, int flags = O_WRONLY) {
        rz::ReservedMessageFile file;
        file.name = path.c_str();
        file.handle = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(file.handle, 0) << path;
        return file;
    }
    // One retrieval of message 1 (in step: LIST, RETR; pipelined: both at
    // once), the replies as given.
    int Retrieve(ScriptedServer& server, bool pipelined, rz::ReservedMessageFile* file) {
        rz::ConnHandle handle = 0;
        if (Open(server, &handle) != 0) return -1;
        int r;
        if (pipelined) {
            if (rz::Pop3SendRetrieve(handle, 1) != 0) return -2;
            r = rz::Pop3ReceiveRetrieveReserved(handle, 1, file, true);
        } else {
            r = rz::Pop3RetrieveReserved(handle, 1, file, true);
        }
        rz::DestroyConnection(handle, 0);
        return r;
    }
    TempDir dir_;
};

TEST_F(ReservedRetrievalTest, TheHeadGivesTheIdentityTheFileGives) {
    const std::string longValue(9000, 'v');  // longer than a received line
    std::string longHead;                     // more than is kept in memory
    while (longHead.size() <= rz::kHeadCaptureMax) longHead += "Received: from relay by relay; a long line of it\r\n";
    std::string nearLimit;  // the head and its empty line fill the memory exactly
    while (nearLimit.size() + 60 < rz::kHeadCaptureMax) nearLimit += "Received: from relay by relay; x\r\n";
    nearLimit += "X-Fill: ";
    nearLimit += std::string(rz::kHeadCaptureMax - nearLimit.size() - 4, 'f') + "\r\n";
    struct Case {
        const char* name;
        std::string message;
        bool fromHead;  // the identity is taken from the head (else: the file is read)
    } cases[] = {
        {"message id", "Message-ID: <a@x>\r\nSubject: s\r\n\r\nbody\r\n", true},
        {"folded message id", "Subject: s\r\nMessage-ID:\r\n <folded@x>\r\n\r\nbody\r\n", true},
        {"no message id, folded headers",
         "From: A <a@x>\r\nTo: b@x,\r\n\tc@x\r\nSubject: one\r\n  two\r\nDate: Mon, 1 Jan 2024 10:00:00 +0100\r\n\r\nb\r\n",
         true},
        {"no message id, most headers missing", "Content-Type: text/plain\r\nX-Other: o\r\n\r\nb\r\n", true},
        {"empty message id", "Message-ID:\r\nFrom: f@x\r\n\r\nb\r\n", true},
        {"mailbox separator first", "From sender@x Mon Jan  1 10:00:00 2024\r\nMessage-ID: <sep@x>\r\n\r\nb\r\n",
         true},
        {"separator only in case", "FROM: upper@x\r\nSubject: s\r\n\r\nb\r\n", true},
        {"no body", "Message-ID: <nobody@x>\r\nSubject: s\r\n", true},
        {"no body, no message id", "Subject: s\r\nFrom: f@x", true},
        {"message id after the head", "Subject: s\r\n\r\nMessage-ID: <inbody@x>\r\n", true},
        {"line without colon", "Subject: s\r\nno colon here\r\nMessage-ID: <nc@x>\r\n\r\nb\r\n", true},
        {"continuation first", " leading\r\nMessage-ID: <lead@x>\r\n\r\nb\r\n", true},
        {"stuffed dot header", ".Dot: d\r\nSubject: s\r\n\r\n.\r\n..\r\n", true},
        {"long header line", "Subject: " + longValue + "\r\nMessage-ID: <long@x>\r\n\r\nb\r\n", true},
        {"long line without message id", "Subject: " + longValue + "\r\nFrom: f@x\r\n\r\nb\r\n", true},
        {"backspaces end the head early", "Subject: s\r\n\b\r\nMessage-ID: <bs@x>\r\n\r\nb\r\n", true},
        {"backspaces in a value", "Subject: ab\b\bcd\r\nFrom: f@x\r\n\r\nb\r\n", true},
        {"lone CR", "Subject: a\rMessage-ID: <cr@x>\r\nFrom: f\r\r\n\r\nb\r\n", true},
        {"no header lines", "\r\nonly a body\r\n", false},
        {"head longer than kept", longHead + "Message-ID: <deep@x>\r\n\r\nb\r\n", false},
        {"head fills the memory", nearLimit + "\r\nMessage-ID: <after@x>\r\n", true},
    };
    for (bool pipelined : {false, true}) {
        for (const Case& c : cases) {
            std::string tag = std::string(c.name) + (pipelined ? " (pipelined)" : " (in step)");
            Script s = Login();
            if (pipelined) {
                s.push_back(S::ReadLine());
                s.push_back(S::ReadLine());
                s.push_back(S::Send("+OK 1 100\r\n+OK\r\n" + Stuffed(c.message)));
            } else {
                Reply(&s, "+OK 1 100\r\n");
                Reply(&s, "+OK\r\n" + Stuffed(c.message));
            }
            ScriptedServer server(s);
            std::string path = dir_ / "00000001.d";
            rz::ReservedMessageFile file = Reserve(path);
            ASSERT_EQ(Retrieve(server, pipelined, &file), 0) << tag;
            EXPECT_EQ(file.handle, -1) << tag;
            char* fromFile = nullptr;
            int r = rz::GetRfc822MessageInfo(path.c_str(), nullptr, nullptr, nullptr, &fromFile);
            if (c.fromHead) {
                ASSERT_EQ(r, 0) << tag;
                ASSERT_NE(file.identity, nullptr) << tag;
                EXPECT_STREQ(file.identity, fromFile) << tag;
            } else {
                EXPECT_EQ(file.identity, nullptr) << tag;
            }
            // The whole information, not just the identity, agrees.
            std::string bytes = ReadFileBytes(path);
            char *f1 = nullptr, *s1 = nullptr, *i1 = nullptr, *f2 = nullptr, *s2 = nullptr, *i2 = nullptr;
            uint32_t d1 = 0, d2 = 0;
            int r1 = rz::GetRfc822MessageInfo(path.c_str(), &f1, &s1, &d1, &i1);
            int r2 = rz::GetRfc822MessageInfoFromText(bytes.data(), bytes.size(), &f2, &s2, &d2, &i2);
            EXPECT_EQ(r1, r2) << tag;
            if (r1 == 0 && r2 == 0) {
                EXPECT_STREQ(f1, f2) << tag;
                EXPECT_STREQ(s1, s2) << tag;
                EXPECT_STREQ(i1, i2) << tag;
                EXPECT_EQ(d1, d2) << tag;
            }
            for (char* p : {fromFile, file.identity, f1, s1, i1, f2, s2, i2})
                if (p != nullptr) rz::TrackedFree(p);
            ::unlink(path.c_str());
        }
    }
}

// Every way a retrieval can fail removes the file reserved for it, and the
// reserved name is never left to a later creator as an empty file.
TEST_F(ReservedRetrievalTest, EveryFailureRemovesTheReservedFile) {
    const std::string message = "+OK\r\nSubject: s\r\n\r\n" + std::string(100, 'b') + "\r\n.\r\n";
    struct Case {
        const char* name;
        Script replies;  // after the login: the replies to LIST 1 and RETR 1
        int result;
        bool readOnly = false;  // a handle that cannot write: a local write failure
        bool interrupt = false;
        bool busy = false;
    } cases[] = {
        {"RETR refused", {S::Send("+OK 1 60\r\n-ERR locked\r\n")}, 2},
        {"LIST refused", {S::Send("-ERR no such message\r\n-ERR no such message\r\n")}, 2},
        {"lost before the reply", {S::Send("+OK 1 60\r\n"), S::Reset()}, 1},
        {"lost during the message", {S::Send("+OK 1 60\r\n+OK\r\nSubject: s\r\n\r\nhalf"), S::Reset()}, 1},
        {"closed during the message", {S::Send("+OK 1 60\r\n+OK\r\nSubject: s\r\n"), S::Close()}, 1},
        {"write failure", {S::Send("+OK 1 60\r\n" + message)}, 3, true},
        {"interrupted",
         {S::Send("+OK 1 100000\r\n+OK\r\nSubject: s\r\n\r\nfirst\r\n"), S::Pause(3000), S::Send("rest\r\n.\r\n")},
         1,
         false,
         true},
        {"busy", {}, rz::kPop3Busy, false, false, true},
    };
    for (bool pipelined : {false, true}) {
        for (Case& c : cases) {
            std::string tag = std::string(c.name) + (pipelined ? " (pipelined)" : " (in step)");
            Script s = Login();
            if (!c.busy) {
                s.push_back(S::ReadLine());
                if (pipelined) s.push_back(S::ReadLine());
                bool listRefused = c.replies.size() == 1 && c.replies[0].bytes.rfind("-ERR", 0) == 0;
                if (!pipelined && !listRefused && !c.replies.empty()) {
                    // In step the RETR goes out only after LIST's reply.
                    std::string both = c.replies[0].bytes;
                    size_t first = both.find("\r\n") + 2;
                    s.push_back(S::Send(both.substr(0, first)));
                    s.push_back(S::ReadLine());
                    s.push_back(S::Send(both.substr(first)));
                    s.insert(s.end(), c.replies.begin() + 1, c.replies.end());
                } else if (!pipelined && listRefused) {
                    s.push_back(S::Send("-ERR no such message\r\n"));
                } else {
                    s.insert(s.end(), c.replies.begin(), c.replies.end());
                }
            }
            ScriptedServer server(s);
            std::string path = dir_ / "00000002.d";
            rz::ReservedMessageFile file = Reserve(path, c.readOnly ? O_RDONLY : O_WRONLY);
            rz::ConnHandle handle = 0;
            ASSERT_EQ(Open(server, &handle), 0) << tag;
            if (c.interrupt) host_.onPump = [] { rz::InterruptionFlag = 1; };
            if (c.busy) rz::ConnectionOf(handle)->busy = 1;
            int r;
            if (pipelined) {
                if (!c.busy) {
                    ASSERT_EQ(rz::Pop3SendRetrieve(handle, 1), 0) << tag;
                }
                r = rz::Pop3ReceiveRetrieveReserved(handle, 1, &file, true);
            } else {
                r = rz::Pop3RetrieveReserved(handle, 1, &file, true);
            }
            if (c.busy) rz::ConnectionOf(handle)->busy = 0;
            host_.onPump = nullptr;
            rz::InterruptionFlag = 0;
            rz::DestroyConnection(handle, 0);
            EXPECT_EQ(r, c.result) << tag;
            EXPECT_EQ(file.handle, -1) << tag;
            EXPECT_EQ(file.identity, nullptr) << tag;
            EXPECT_FALSE(PathExists(path)) << tag;
            ::unlink(path.c_str());
        }
    }
}

// Pop3GetIdentity and the pipelined Pop3ReceiveIdentity against the head
// stored in a file by Pop3Top and read from there; no temporary file stays.
TEST_F(ReservedRetrievalTest, HeadsReadWithTopGiveWhatTheirFileGives) {
    TempDir temp;
    std::string oldTemp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    std::string big;  // past the memory kept, and past the file buffer
    while (big.size() < 200000) big += "Received: from relay by relay; a long line of it\r\n";
    const std::string cases[] = {
        "Message-ID: <a@x>\r\nFrom: =?utf-8?q?J=C3=A1n?= <j@x>\r\nSubject: s\r\nDate: Mon, 1 Jan 2024 10:00:00 +0100\r\n\r\n",
        "From: f@x\r\nTo: t@x,\r\n u@x\r\nSubject: folded\r\n  on\r\n\r\n",
        "Subject: a\rMessage-ID: <cr@x>\r\n\b\r\nFrom: late@x\r\n\r\n",
        "\r\n",
        "Received: x; Tue, 2 Jan 2024 11:00:00 +0000\r\nFrom: f@x\r\n",
        "Subject: near\r\n" + std::string(rz::kHeadCaptureMax - 200, 'n').insert(0, "X-Fill: ") + "\r\n\r\n",
        big + "Message-ID: <deep@x>\r\nFrom: f@x\r\n\r\n",
    };
    for (const std::string& head : cases) {
        std::string tag = head.substr(0, 40);
        Script s = Login();
        Reply(&s, "+OK\r\n" + Stuffed(head));                  // Pop3Top
        Reply(&s, "+OK 1 100\r\n");                            // Pop3GetIdentity
        Reply(&s, "+OK\r\n" + Stuffed(head));
        s.push_back(S::ReadLine());                               // Pop3SendIdentity
        s.push_back(S::ReadLine());
        s.push_back(S::Send("+OK 1 100\r\n+OK\r\n" + Stuffed(head)));
        ScriptedServer server(s);
        rz::ConnHandle handle = 0;
        ASSERT_EQ(Open(server, &handle), 0) << tag;
        std::string path = dir_ / "head.ppi";
        ASSERT_EQ(rz::Pop3Top(handle, 1, path.c_str()), 0) << tag;
        char *f0 = nullptr, *s0 = nullptr, *i0 = nullptr;
        uint32_t d0 = 0;
        int r0 = rz::GetRfc822MessageInfo(path.c_str(), &f0, &s0, &d0, &i0);
        for (bool pipelined : {false, true}) {
            char *f = nullptr, *sub = nullptr, *i = nullptr;
            uint32_t size = 0, d = 0;
            int r;
            if (pipelined) {
                ASSERT_EQ(rz::Pop3SendIdentity(handle, 1), 0) << tag;
                r = rz::Pop3ReceiveIdentity(handle, 1, &f, &sub, &size, &d, &i);
            } else {
                r = rz::Pop3GetIdentity(handle, 1, &f, &sub, &size, &d, &i);
            }
            EXPECT_EQ(r, r0) << tag << pipelined;
            EXPECT_EQ(size, 100u) << tag << pipelined;
            if (r == 0 && r0 == 0) {
                EXPECT_STREQ(f, f0) << tag << pipelined;
                EXPECT_STREQ(sub, s0) << tag << pipelined;
                EXPECT_STREQ(i, i0) << tag << pipelined;
                EXPECT_EQ(d, d0) << tag << pipelined;
            }
            for (char* p : {f, sub, i})
                if (p != nullptr) rz::TrackedFree(p);
        }
        for (char* p : {f0, s0, i0})
            if (p != nullptr) rz::TrackedFree(p);
        rz::DestroyConnection(handle, 0);
        ::unlink(path.c_str());
        EXPECT_TRUE(FilesEnding(temp.path(), "").empty()) << tag;
    }
    if (oldTemp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTemp.c_str(), 1);
}

}  // namespace
}  // namespace rztest
