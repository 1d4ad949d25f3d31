// The shared opening of a protocol session and the connection guard: every
// way out of OpenServerSession (no connection, connect refused, unknown
// host, a TLS handshake that fails, a greeting that never comes, one the
// protocol refuses, success) leaves no connection and no tracked memory
// behind unless the session was handed over; the guard ends what it owns
// once, its own way, and nothing it has handed over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cp1250.h"
#include "net/connection.h"
#include "net/connection_guard.h"
#include "net/server_session.h"
#include "net_helpers.h"
#include "support/scripted_server.h"
#include "support/tracking_balance.h"

namespace rztest {
namespace {

using S = ScriptStep;

class ServerSession : public NetTest {
protected:
    // A greeting step that reads one line and accepts it when it starts
    // with accept ("" refuses every greeting, with a status text).
    rz::GreetingStep Greeting(std::string accept) {
        return [this, accept](rz::Connection* c) -> int {
            char line[512];
            if (rz::ReadLine(c, line, sizeof line) != 1) return rz::kOpenLost;
            greeting_ = line;
            if (!accept.empty() && greeting_.rfind(accept, 0) == 0) return rz::kOpenOk;
            rz::ReportConnStatus(c, "refused: %s", line);
            return rz::kOpenNotReady;
        };
    }
    int Open(const std::string& server, const rz::GreetingStep& greeting, rz::ConnHandle* handle,
             rz::ConnectionGuard* session) {
        rz::ServerTarget target;
        return rz::OpenServerSession(handle, server.c_str(), rz::ServerProtocol::kPop3,
                                     rz::SessionHost{&host_.window, nullptr, kStatusMessage}, greeting, session,
                                     &target);
    }
    std::string greeting_;
};

TEST_F(ServerSession, EveryFailureLeavesNoConnectionAndNoMemory) {
    uint16_t closedPort = FreeLoopbackPort();
    ScriptedServer silent({S::Close()});
    ScriptedServer refusing({S::Send("-ERR not now\r\n")});
    ScriptedServer plain({S::Send("+OK plain text, no TLS\r\n")});
    struct Case {
        const char* name;
        std::string server;
        std::string accept;
        int code;
        std::string text;  // a status text that must have been shown ("" none)
    } cases[] = {
        {"connect refused", "127.0.0.1:" + std::to_string(closedPort), "+OK", rz::kOpenConnectFailed,
         Cz(("Spojení s '127.0.0.1:" + std::to_string(closedPort) + "' se nezdařilo.").c_str())},
        {"unknown host", "unknown.test", "+OK", rz::kOpenHostUnknown, ""},
        {"greeting never comes", silent.HostPort(), "+OK", rz::kOpenLost, Cz("Čekám na identifikaci...")},
        {"greeting refused", refusing.HostPort(), "+OK", rz::kOpenNotReady, "refused: -ERR not now"},
        {"TLS to a plain server", "tls://" + plain.HostPort(), "+OK", rz::kOpenConnectFailed, ""},
    };
    for (const Case& c : cases) {
        host_.texts.clear();
        rz::ConnHandle handle = 0xFFFF;
        rz::ConnectionGuard session;
        {
            TrackingBalance balance;
            EXPECT_EQ(Open(c.server, Greeting(c.accept), &handle, &session), c.code) << c.name;
            EXPECT_EQ(balance.Held(), "blocks 0, files 0") << c.name;
        }
        EXPECT_FALSE(session.owns()) << c.name;
        EXPECT_NE(handle, 0xFFFF) << c.name;  // the handle was told before the failure
        EXPECT_EQ(rz::ConnectionOf(handle), nullptr) << c.name;
        if (!c.text.empty()) EXPECT_TRUE(host_.Saw(c.text)) << c.name;
    }
}

TEST_F(ServerSession, NoFreeSlotFailsBeforeAnythingIsSent) {
    std::vector<rz::ConnectionGuard> taken;
    for (int i = 0; i < rz::kConnectionSlots; ++i) {
        rz::Connection* c = rz::CreateConnection(nullptr, nullptr, 0);
        ASSERT_NE(c, nullptr);
        taken.emplace_back(c->handle);
    }
    ScriptedServer server({S::Send("+OK\r\n")});
    rz::ConnHandle handle = 0xFFFF;
    rz::ConnectionGuard session;
    TrackingBalance balance;
    EXPECT_EQ(Open(server.HostPort(), Greeting("+OK"), &handle, &session), rz::kOpenNoSocket);
    EXPECT_EQ(handle, 0xFFFF);
    EXPECT_FALSE(session.owns());
    EXPECT_EQ(balance.Held(), "blocks 0, files 0");
}

TEST_F(ServerSession, AnAcceptedGreetingHandsTheConnectionToTheSession) {
    ScriptedServer server({S::Send("+OK ready <1.2@x>\r\n"), S::ReadLine()});
    rz::ConnHandle handle = 0xFFFF;
    TrackingBalance balance;
    {
        rz::ConnectionGuard session;
        ASSERT_EQ(Open(server.HostPort(), Greeting("+OK"), &handle, &session), rz::kOpenOk);
        EXPECT_EQ(greeting_, "+OK ready <1.2@x>");
        ASSERT_TRUE(session.owns());
        EXPECT_EQ(session.handle(), handle);
        ASSERT_NE(session.connection(), nullptr);
        EXPECT_EQ(session.connection()->connected, 1);
        EXPECT_GT(balance.BlocksHeld(), 0);  // the record and its ring
    }
    // The session ended with its guard.
    EXPECT_EQ(rz::ConnectionOf(handle), nullptr);
    EXPECT_EQ(balance.Held(), "blocks 0, files 0");
}

int gEndings = 0;
int CountingEnd(rz::ConnHandle handle) {
    ++gEndings;
    return rz::DestroyConnection(handle, 0) + 7;
}

TEST_F(ServerSession, TheGuardEndsWhatItOwnsOnceAndItsOwnWay) {
    TrackingBalance balance;
    gEndings = 0;
    rz::Connection* first = rz::CreateConnection(nullptr, nullptr, 0);
    rz::Connection* second = rz::CreateConnection(nullptr, nullptr, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    rz::ConnHandle a = first->handle, b = second->handle;
    {
        rz::ConnectionGuard guard(a, CountingEnd);
        rz::ConnectionGuard moved(std::move(guard));
        EXPECT_FALSE(guard.owns());
        EXPECT_TRUE(moved.owns());
        EXPECT_EQ(moved.End(), 7);
        EXPECT_EQ(moved.End(), 0);  // nothing left to end
        EXPECT_EQ(gEndings, 1);
        EXPECT_EQ(rz::ConnectionOf(a), nullptr);

        rz::ConnectionGuard handed(b);
        EXPECT_EQ(handed.Release(), b);
    }
    EXPECT_EQ(gEndings, 1);
    EXPECT_EQ(rz::ConnectionOf(b), second);  // handed over: still there
    rz::DestroyConnection(b, 0);
    {
        // A guard whose connection another step destroyed ends nothing.
        rz::Connection* third = rz::CreateConnection(nullptr, nullptr, 0);
        ASSERT_NE(third, nullptr);
        rz::ConnectionGuard guard(third->handle);
        rz::DestroyConnection(third->handle, 0);
        EXPECT_EQ(guard.connection(), nullptr);
    }
    EXPECT_EQ(balance.Held(), "blocks 0, files 0");
}

}  // namespace
}  // namespace rztest
