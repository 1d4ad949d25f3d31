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

class Waiting : public rztest::NetTest {
protected:
    // Moves the tick so that it reads about `at` now, whatever the real tick
    // is (a machine up for 49.7 days is about to wrap it); later moves are
    // made relative to that place.  Returns the shift it set.
    uint32_t PlaceTick(uint32_t at) {
        plat::AdvanceTickForTest(0);
        shift_ = at - plat::TickCount();
        plat::AdvanceTickForTest(shift_);
        return shift_;
    }
    void MoveTick(uint32_t milliseconds) { plat::AdvanceTickForTest(shift_ + milliseconds); }
    uint32_t shift_ = 0;
};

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
    // Far from the tick's wrap: a connection idle across it starts its idle
    // clock again (the wrap rule), which is not what this test is about.
    PlaceTick(0x40000000u);
    rztest::ScriptedServer server({ScriptStep::Pause(60000)});
    rz::Connection* c = ConnectTo(server.port());
    ASSERT_NE(c, nullptr);
    MoveTick(rz::kIdleLimitMs + 1000);
    char line[512];
    EXPECT_EQ(rz::ReadLine(c, line, sizeof line), 0);
    EXPECT_EQ(c->lastError, rz::kErrTimedOut);
    EXPECT_EQ(rz::LastSocketError(), rz::kErrTimedOut);
}

TEST_F(Waiting, CheckAliveRules) {
    // The rules below subtract more than ten minutes from the tick; on a
    // machine booted a minute ago the real tick is smaller than that, so
    // place it well away from zero and from the wrap (TearDown puts it back).
    PlaceTick(0x40000000u);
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
