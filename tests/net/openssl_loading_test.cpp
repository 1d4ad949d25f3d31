// When OpenSSL comes into the process: this executable does not link libssl
// or libcrypto, so they are mapped only if the module loads them.  A plain
// connection (sockets started, connect, a line each way) leaves them out;
// the first TLS start maps both (the TLS peer tests show that it then
// works).  One test, because nothing unloads them again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "net/tls_session.h"
#include "net_helpers.h"
#include "support/scripted_server.h"

namespace rztest {
namespace {

bool Mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/" + library) != std::string::npos) return true;
    return false;
}

class OpenSslLoading : public NetTest {};

TEST_F(OpenSslLoading, OnlyATlsStartMapsTheLibraries) {
    ASSERT_FALSE(Mapped("libssl.so")) << "libssl is mapped before anything ran (linked, or loaded at start)";
    ASSERT_FALSE(Mapped("libcrypto.so")) << "libcrypto is mapped before anything ran (linked, or loaded at start)";

    ScriptedServer plain({ScriptStep::Send("+OK ready\r\n"), ScriptStep::ReadLine(), ScriptStep::Send("+OK bye\r\n")});
    ASSERT_TRUE(plain.ok());
    rz::Connection* c = ConnectTo(plain.port());
    ASSERT_NE(c, nullptr);
    char line[64];
    ASSERT_EQ(rz::ReadLine(c, line, sizeof line), 1);
    ASSERT_EQ(rz::SendLine(c, "QUIT", 4), 1);
    ASSERT_EQ(rz::ReadLine(c, line, sizeof line), 1);
    EXPECT_STREQ(line, "+OK bye");
    EXPECT_FALSE(Mapped("libssl.so"));
    EXPECT_FALSE(Mapped("libcrypto.so"));

    // A peer that reads the client's hello and closes: the handshake
    // fails, but only after the library was loaded to send the hello.
    ScriptedServer closing({ScriptStep::Read(1), ScriptStep::Close()});
    ASSERT_TRUE(closing.ok());
    rz::Connection* t = ConnectTo(closing.port());
    ASSERT_NE(t, nullptr);
    rz::TlsOptions options;
    options.host = "127.0.0.1";
    int code = rz::StartTls(t, options);
    EXPECT_NE(code, rz::kTlsOk);
    EXPECT_NE(code, rz::kTlsSetupFailed);
    EXPECT_TRUE(Mapped("libssl.so.3"));
    EXPECT_TRUE(Mapped("libcrypto.so.3"));
}

}  // namespace
}  // namespace rztest
