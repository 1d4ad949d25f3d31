// net_helpers.cpp - the connection fixture with its fixed host table.

#include "net_helpers.h"

#include <netinet/in.h>

#include "common/call_state.h"
#include "net/socks.h"
#include "platform/clock.h"
#include "platform/lookup.h"

namespace rztest {

namespace {

// Brings the socket layer and its global flags to a known state around each connection test, and
// opens loopback connections for them. SetUp installs this table in place of real name lookups;
// TearDown removes it after the connections are destroyed and the layer is stopped.
const plat::FixedHost kHosts[] = {
    {"mail.test", htonl(INADDR_LOOPBACK), 0, false},
    {"other.test", htonl(INADDR_LOOPBACK), 0, false},
    {"slow.test", 0, 0, true},
    {"broken.test", 0, 11003, false},
};

}  // namespace

void NetTest::SetUp() {
    rz::InterruptionFlag = 0;
    rz::CurrentCall()->connStatusPrefix = 0;
    ASSERT_EQ(rz::StartSockets(), 1);
    plat::SetHostTableForTest(kHosts, sizeof kHosts / sizeof kHosts[0]);
}

void NetTest::TearDown() {
    for (int i = 0; i < rz::kConnectionSlots; ++i) rz::DestroyConnection(static_cast<rz::ConnHandle>(i), 0);
    rz::StopSockets();
    rz::InterruptionFlag = 0;
    rz::InitSocks(nullptr, 0);
    plat::SetHostTableForTest(nullptr, 0);
    plat::AdvanceTickForTest(0);
}

// Returns nullptr after recording the failure, so callers must check before use. A connection that
// failed to connect keeps its slot until TearDown destroys it.
rz::Connection* NetTest::ConnectTo(uint16_t port, RecordingHost* host) {
    rz::Connection* c = rz::CreateConnection(host ? &host->window : nullptr, nullptr, kStatusMessage);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return nullptr;
    rz::CreateHiddenWindow(c);
    std::string target = "127.0.0.1:" + std::to_string(port);
    int code = rz::Connect(c, target.c_str(), rz::kResolveAddress, "pop3", 110, c->hiddenWindow);
    EXPECT_EQ(code, rz::kConnectOk) << "lastError " << c->lastError;
    if (code != rz::kConnectOk) return nullptr;
    return c;
}

}  // namespace rztest
