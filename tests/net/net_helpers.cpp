// net_helpers.cpp - the recording host window and the connection fixture.

#include "net_helpers.h"

#include <netinet/in.h>

#include "common/call_state.h"
#include "net/socks.h"
#include "platform/clock.h"
#include "platform/lookup.h"

namespace rztest {

namespace {

intptr_t Send(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* host = static_cast<RecordingHost*>(context);
    if (message != kStatusMessage) return 0;
    if (wParam == RIVEZODE_STATUS_TEXT) host->texts.emplace_back(reinterpret_cast<const char*>(lParam));
    if (wParam == RIVEZODE_STATUS_PERCENT) host->percents.push_back(static_cast<int>(lParam));
    return 0;
}

void Pump(void* context) {
    auto* host = static_cast<RecordingHost*>(context);
    ++host->pumps;
    if (host->onPump) host->onPump();
}

const plat::FixedHost kHosts[] = {
    {"mail.test", htonl(INADDR_LOOPBACK), 0, false},
    {"other.test", htonl(INADDR_LOOPBACK), 0, false},
    {"slow.test", 0, 0, true},
    {"broken.test", 0, 11003, false},
};

}  // namespace

RecordingHost::RecordingHost() {
    window = {};
    window.size = sizeof window;
    window.context = this;
    window.send = Send;
    window.pump = Pump;
}

bool RecordingHost::Saw(const std::string& text) const {
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

void NetTest::SetUp() {
    rz::InterruptionFlag = 0;
    rz::ConnStatusPrefix = 0;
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
