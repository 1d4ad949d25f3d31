// A TLS start whose libssl.so.3 is not a usable OpenSSL (this executable's
// run path finds one without OpenSSL's functions first): it fails as a
// setup failure with the status text naming the library, one log line
// names the missing function, and a later start fails the same way without
// trying again.  Never a crash, never TLS state left on the connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/diag.h"
#include "net/tls_session.h"
#include "net_helpers.h"
#include "support/scripted_server.h"

namespace rztest {
namespace {

std::vector<std::string> logged;

class OpenSslUnusable : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        logged.clear();
        rz::SetLogSink([](const char* text) { logged.emplace_back(text); });
    }
    void TearDown() override {
        rz::SetLogSink(nullptr);
        NetTest::TearDown();
    }
};

TEST_F(OpenSslUnusable, TlsStartFailsAsSetupWithTheLibraryNamed) {
    ScriptedServer server({ScriptStep::Pause(1)});
    ASSERT_TRUE(server.ok());
    rz::Connection* c = ConnectTo(server.port(), &host_);
    ASSERT_NE(c, nullptr);
    rz::TlsOptions options;
    options.host = "mail.test";
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        host_.texts.clear();
        EXPECT_EQ(rz::StartTls(c, options), rz::kTlsSetupFailed);
        EXPECT_EQ(c->tls, nullptr);
        EXPECT_TRUE(host_.Saw(Cz("TLS: knihovnu OpenSSL (libssl.so.3) nelze načíst.")))
            << (host_.texts.empty() ? "no status text" : host_.texts.back());
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("libssl.so.3"), std::string::npos) << logged[0];
        EXPECT_NE(logged[0].find("TLS_client_method"), std::string::npos) << logged[0];
    }
}

}  // namespace
}  // namespace rztest
