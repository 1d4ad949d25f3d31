// net_helpers.h - what the connection tests share: a host window that
// records status texts and progress and can run code in its pump callback,
// and a fixture that starts the socket layer with a fixed host table (so no
// test ever asks DNS) and cleans every connection and setting up afterwards.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/connection.h"
#include "rivezode.h"
#include "support/recording_host.h"

namespace rztest {

// Host names of the fixed table: "mail.test" and "other.test" are 127.0.0.1,
// "slow.test" never resolves, "broken.test" fails with 11003; everything
// else is unknown (11001).
class NetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A connection to 127.0.0.1:port, or a failed test.
    rz::Connection* ConnectTo(uint16_t port, RecordingHost* host = nullptr);

    RecordingHost host_;
};

}  // namespace rztest
