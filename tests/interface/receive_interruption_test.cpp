// The commands a receive sends once the host has asked it to stop, against
// a scripted server that answers every command at once (so that no network
// wait ever runs idle): after the message during which the request came, no
// RETR and no DELE goes out, even with deletion after retrieval; one
// command at a time the session still ends with QUIT, while a pipelined
// one, with retrievals asked for ahead, is closed without QUIT (the server
// keeps every message).  The messages retrieved are queued and recorded.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/cp1250.h"
#include "interface/receive_driver.h"
#include "pop3/pop3_helpers.h"
#include "rivezode.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

using S = ScriptStep;

std::string Body(int n) {
    return "Subject: s\r\nMessage-ID: <m" + std::to_string(n) + "@x>\r\n\r\ntext " + std::to_string(n) + "\r\n";
}

// Login, STAT, LIST and UIDL of a server holding three messages, and the
// reply to CAPA.
Script ThreeMessages(const std::string& capa) {
    Script s = {S::Send("+OK ready\r\n")};
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK\r\n");
    Reply(&s, "+OK 3 90\r\n");
    Reply(&s, "+OK\r\n1 30\r\n2 30\r\n3 30\r\n.\r\n");
    Reply(&s, "+OK\r\n1 UA\r\n2 UB\r\n3 UC\r\n.\r\n");
    Reply(&s, capa);
    return s;
}

struct Case {
    const char* name;
    bool pipelining;
    int stopAfter;            // the "Zásilka přijata." during which the host asks to stop
    std::string afterLogin;   // what the server must have read after UIDL
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ReceiveInterruptionTest : public Pop3Test, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        Pop3Test::SetUp();
        MakePostOffice(root_);
        queue_ = root_ / "po/jan/";
        host_.window.context = this;
        host_.window.send = Send;
    }
    // Asks the call to stop (as a host does) during the stopAfter-th
    // "Zásilka přijata.".
    static intptr_t Send(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        auto* self = static_cast<ReceiveInterruptionTest*>(context);
        if (message != kStatusMessage || wParam != RIVEZODE_STATUS_TEXT) return 0;
        if (rz::Cp1250FromUtf8("Zásilka přijata.") == reinterpret_cast<const char*>(lParam) &&
            ++self->received_ == self->GetParam().stopAfter)
            RiveZodeInterruption();
        return 0;
    }
    TempDir root_;
    std::string queue_;
    int received_ = 0;
};

TEST_P(ReceiveInterruptionTest, NoRetrievalOrDeletionAfterTheRequest) {
    const Case& c = GetParam();
    Script s = ThreeMessages(c.pipelining ? "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n" : "-ERR unknown command\r\n");
    if (c.pipelining) {
        for (int i = 0; i < 6; ++i) s.push_back(S::ReadLine());
        std::string replies;
        for (int n = 1; n <= 3; ++n) replies += "+OK " + std::to_string(n) + " 30\r\n+OK\r\n" + Body(n) + ".\r\n";
        s.push_back(S::Send(replies));
    } else {
        for (int n = 1; n <= c.stopAfter; ++n) {
            Reply(&s, "+OK " + std::to_string(n) + " 30\r\n");
            Reply(&s, "+OK\r\n" + Body(n) + ".\r\n");
        }
    }
    // Whatever the client sends next (nothing at all when the session was
    // given up) is read here, then the server closes.
    Reply(&s, "+OK bye\r\n");
    s.push_back(S::Close());
    ScriptedServer server(s);
    uint32_t rc = 0, rs = 0, sk = 0;
    EXPECT_EQ(rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", server.HostPort().c_str(), "jan", "pw", 0, 1,
                              &rc, &rs, &host_.window, nullptr, kStatusMessage, &sk),
              RIVEZODE_INTERRUPTED);
    server.WaitScriptsDone(5000);
    EXPECT_EQ(server.Received(), "USER jan\r\nPASS pw\r\nSTAT\r\nLIST\r\nUIDL\r\nCAPA\r\n" + c.afterLogin);
    EXPECT_EQ(rc, static_cast<uint32_t>(3 - c.stopAfter));
    std::vector<std::string> d = FilesEnding(queue_, ".d");
    ASSERT_EQ(d.size(), static_cast<size_t>(c.stopAfter));
    for (int n = 1; n <= c.stopAfter; ++n) EXPECT_EQ(ReadFileBytes(queue_ + d[n - 1]), Body(n)) << n;
    EXPECT_EQ(FilesEnding(queue_, ".x").size(), static_cast<size_t>(c.stopAfter));
    EXPECT_TRUE(FilesEnding(queue_, ".xn").empty());
    std::vector<std::string> box = FilesEnding(queue_, ".pmx");
    ASSERT_EQ(box.size(), 1u);
    // Each message retrieved is recorded, as delete-at-once (flags 0001): a
    // later call deletes it.
    std::string text = ReadFileBytes(queue_ + box[0]);
    for (int n = 1; n <= 3; ++n) {
        std::string tail = "0002U" + std::string(1, static_cast<char>('A' + n - 1)) + "<m" + std::to_string(n) + "@x>\r\n";
        size_t at = text.find(tail);
        EXPECT_EQ(at != std::string::npos, n <= c.stopAfter) << text;
        if (at != std::string::npos && at >= 12) EXPECT_EQ(text.substr(at - 12, 4), "0001") << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ReceiveInterruptionTest,
    ::testing::Values(Case{"InStepAfterTheFirst", false, 1, "LIST 1\r\nRETR 1\r\nQUIT\r\n"},
                      Case{"InStepAfterTheSecond", false, 2, "LIST 1\r\nRETR 1\r\nLIST 2\r\nRETR 2\r\nQUIT\r\n"},
                      Case{"InStepAfterTheLast", false, 3,
                           "LIST 1\r\nRETR 1\r\nLIST 2\r\nRETR 2\r\nLIST 3\r\nRETR 3\r\nQUIT\r\n"},
                      Case{"PipelinedAfterTheFirst", true, 1,
                           "LIST 1\r\nRETR 1\r\nLIST 2\r\nRETR 2\r\nLIST 3\r\nRETR 3\r\n"},
                      Case{"PipelinedAfterTheLast", true, 3,
                           "LIST 1\r\nRETR 1\r\nLIST 2\r\nRETR 2\r\nLIST 3\r\nRETR 3\r\nQUIT\r\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rztest
