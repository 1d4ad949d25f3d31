// SOCKS 4 through a real Dante server started for the test: a connection
// carried to a loopback server, and a target that Dante's rules refuse.

#include <string>

#include "support/dante_server.h"
#include "net/connection.h"
#include "net/socks.h"
#include "net_helpers.h"
#include "support/scripted_server.h"

using rztest::ScriptStep;

namespace {

// Sends connections through a running Dante server to scripted loopback servers. The granted case
// passes lines both ways and compares what the target received; the refused case expects a failed
// connect, no socket left and nothing accepted at the blocked port. The blocked server must exist
// before Dante, which is given its port, and Dante before InitSocks, which needs Dante's port.
class SocksPeer : public rztest::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        // A skip in SetUp keeps the test body from running, but TearDown still follows, so the
        // base SetUp must come first.
        if (!rztest::DanteInstalled()) GTEST_SKIP() << "dante-server is not installed";
    }
};

TEST_F(SocksPeer, DanteCarriesAConnectionAndRefusesABlockedTarget) {
    rztest::ScriptedServer target({ScriptStep::Send("+OK via dante\r\n"), ScriptStep::ReadLine(),
                                   ScriptStep::Send("+OK bye\r\n")});
    rztest::ScriptedServer blocked({});
    rztest::DanteServer dante(blocked.port());
    ASSERT_TRUE(dante.ok()) << dante.error();
    ASSERT_EQ(rz::InitSocks("127.0.0.1", dante.port()), 1);

    rz::Connection* c = rz::CreateConnection(&host_.window, nullptr, rztest::kStatusMessage);
    rz::CreateHiddenWindow(c);
    std::string host = "mail.test:" + std::to_string(target.port());
    ASSERT_EQ(rz::Connect(c, host.c_str(), 0, "pop3", 110, c->hiddenWindow), rz::kConnectOk)
        << "lastError " << c->lastError << "\n" << dante.Log();
    char line[512];
    ASSERT_EQ(rz::ReadLine(c, line, sizeof line), 1);
    EXPECT_STREQ(line, "+OK via dante");
    EXPECT_EQ(rz::SendLine(c, "QUIT", 4), 1);
    ASSERT_EQ(rz::ReadLine(c, line, sizeof line), 1);
    EXPECT_STREQ(line, "+OK bye");
    EXPECT_EQ(target.Received(), "QUIT\r\n");
    rz::DestroyConnection(c->handle, 0);

    c = rz::CreateConnection(nullptr, nullptr, 0);
    std::string refused = "127.0.0.1:" + std::to_string(blocked.port());
    EXPECT_EQ(rz::Connect(c, refused.c_str(), 0, "pop3", 110, nullptr), rz::kConnectFailed);
    EXPECT_EQ(c->socket, -1);
    // A zero count shows that the refusal came from Dante and that the client did not fall back to
    // a direct connection.
    EXPECT_EQ(blocked.Accepted(), 0);
}

}  // namespace
