// Waiting: the host's interruption during a lookup and during a wait on a
// silent peer, the ten-minute idle limit (with the test clock) and the tick
// counter's wrap-around.

#include <string>

#include "common/call_state.h"
#include "net/connection.h"
#include "net/waiting.h"
#include "net_helpers.h"
#include "platform/clock.h"
#include "support/scripted_server.h"

using rztest::ScriptStep;

namespace {

class Waiting : public rztest::NetTest {};

TEST_F(Waiting, InterruptionFromThePumpEndsALookup) {
    host_.onPump = [] { rz::InterruptionFlag = 1; };
    rz::Connection* c = rz::CreateConnection(&host_.window, nullptr, rztest::kStatusMessage);
    ASSERT_EQ(rz::CreateHiddenWindow(c), 0);
    EXPECT_EQ(rz::Connect(c, "slow.test", rz::kResolveAddress, "pop3", 110, c->hiddenWindow),
              rz::kConnectHostUnknown);
    EXPECT_EQ(c->lastError, rz::kErrAborted);
    EXPECT_GE(host_.pumps, 1);
    // The channel is usable again for a later lookup.
    rz::InterruptionFlag = 0;
    host_.onPump = nullptr;
    rztest::ScriptedServer server({});
    std::string host = "mail.test:" + std::to_string(server.port());
    EXPECT_EQ(rz::Connect(c, host.c_str(), 0, "pop3", 110, c->hiddenWindow), rz::kConnectOk);
}

TEST_F(Waiting, InterruptionFromThePumpEndsAWaitOnASilentPeer) {
    rztest::ScriptedServer server({ScriptStep::Pause(60000)});
    rz::Connection* c = ConnectTo(server.port(), &host_);
    ASSERT_NE(c, nullptr);
    host_.onPump = [] { rz::InterruptionFlag = 1; };
    size_t textsBefore = host_.texts.size();
    char line[512];
    EXPECT_EQ(rz::ReadLine(c, line, sizeof line), 0);
    EXPECT_EQ(c->lastError, rz::kErrAborted);
    EXPECT_EQ(host_.pumps, 1);
    // Interrupted: every later wait fails, no status text goes out.
    EXPECT_EQ(rz::ReadBlock(c, line, 8), -1);
    rz::ReportConnStatus(c, "hidden");
    EXPECT_EQ(host_.texts.size(), textsBefore);
}

TEST_F(Waiting, IdleLimitEndsAWaitWith10060) {
    rztest::ScriptedServer server({ScriptStep::Pause(60000)});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    plat::AdvanceTickForTest(rz::kIdleLimitMs + 1000);
    char line[512];
    EXPECT_EQ(rz::ReadLine(c, line, sizeof line), 0);
    EXPECT_EQ(c->lastError, rz::kErrTimedOut);
    EXPECT_EQ(rz::LastSocketError(), rz::kErrTimedOut);
}

TEST_F(Waiting, CheckAliveRules) {
    // The rules below subtract more than ten minutes from the tick; on a
    // machine booted a minute ago the real tick is smaller than that, so
    // move it well away from zero (TearDown puts it back).
    plat::AdvanceTickForTest(0x40000000u);
    rz::Connection* c = rz::CreateConnection(nullptr, nullptr, 0);
    // First look: the idle clock starts now.
    EXPECT_EQ(rz::CheckAlive(c, 1), 1);
    uint32_t start = c->lastActivity;
    EXPECT_NE(start, 0u);
    // Just inside the limit.
    c->lastActivity = plat::TickCount() - (rz::kIdleLimitMs - 5000);
    EXPECT_EQ(rz::CheckAlive(c, 1), 1);
    // Beyond it; without the idle limit the connection still counts as alive.
    c->lastActivity = plat::TickCount() - (rz::kIdleLimitMs + 5000);
    EXPECT_EQ(rz::CheckAlive(c, 0), 1);
    EXPECT_EQ(rz::CheckAlive(c, 1), 0);
    EXPECT_EQ(c->lastError, rz::kErrTimedOut);
    // The tick counter wrapped: lastActivity lies "in the future".
    c->lastError = 0;
    c->lastActivity = plat::TickCount() + 100000;
    EXPECT_EQ(rz::CheckAlive(c, 1), 1);
    EXPECT_EQ(c->lastActivity, 0u);
    EXPECT_EQ(rz::CheckAlive(c, 1), 1);
    EXPECT_NE(c->lastActivity, 0u);
    // Interruption wins over everything.
    rz::InterruptionFlag = 1;
    EXPECT_EQ(rz::CheckAlive(c, 0), 0);
    EXPECT_EQ(c->lastError, rz::kErrAborted);
}

}  // namespace
