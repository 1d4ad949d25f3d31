// POP3 over TLS against Dovecot with ssl = yes and certificates made by the
// test: tls:// (TLS from the first byte) and starttls:// (STLS) fetch every
// message whole, also a large one and with pipelining; a certificate for
// another name, from an unknown authority or expired ends the session with
// result 15 and a status text that says why, nothing fetched; a server
// without STLS gives 16 and the login never goes out; the settings file's
// ca_file / ca_path and a file others may read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "interface/receive_driver.h"
#include "net/server_target.h"
#include "pop3/pop3_client.h"
#include "pop3/pop3_helpers.h"
#include "rivezode.h"
#include "store/directory.h"
#include "support/child_process.h"
#include "support/dante_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace rztest {
namespace {

constexpr char kUser[] = "tlsuser";
constexpr char kPassword[] = "tls-secret-pw";

struct TlsServers {
    TestCertificates certs;
    std::unique_ptr<DovecotServer> good, wrongName, untrusted, expired;
    std::string error;
};

TlsServers* gServers = nullptr;

std::unique_ptr<DovecotServer> StartWith(TestCertificates& certs, const std::string& name,
                                         const std::string& altNames, bool expired, bool untrusted,
                                         std::string* error) {
    TestCertificates::Server files;
    if (!certs.MakeServer(name, altNames, expired, untrusted, &files)) {
        *error = certs.error();
        return nullptr;
    }
    auto server = std::make_unique<DovecotServer>();
    server->UseTls(files.certFile, files.keyFile);
    if (!server->Start({{kUser, kPassword}}, true)) {
        *error = server->error();
        return nullptr;
    }
    return server;
}

std::string Message(int n, size_t bodySize = 40) {
    std::string body;
    while (body.size() < bodySize) body += "line " + std::to_string(body.size()) + " of message " + std::to_string(n) + "\n";
    return "From: s" + std::to_string(n) + "@example.org\nTo: jan@example.cz\nSubject: TLS " + std::to_string(n) +
           "\nMessage-ID: <tls" + std::to_string(n) + "@example.org>\n\n" + body + "end of " + std::to_string(n) +
           "\n";
}

class Pop3Tls : public Pop3Test {
protected:
    static void SetUpTestSuite() {
        gServers = new TlsServers;
        TlsServers& s = *gServers;
        if (!s.certs.Make()) {
            s.error = s.certs.error();
            return;
        }
        s.good = StartWith(s.certs, "good", "IP:127.0.0.1,DNS:localhost", false, false, &s.error);
        if (s.good) s.wrongName = StartWith(s.certs, "wrongname", "DNS:mail.other.example", false, false, &s.error);
        if (s.wrongName) s.untrusted = StartWith(s.certs, "untrusted", "IP:127.0.0.1", false, true, &s.error);
        if (s.untrusted) s.expired = StartWith(s.certs, "expired", "IP:127.0.0.1", true, false, &s.error);
    }
    static void TearDownTestSuite() {
        delete gServers;
        gServers = nullptr;
    }
    void SetUp() override {
        Pop3Test::SetUp();
        ASSERT_TRUE(gServers->expired != nullptr) << gServers->error;
        unsetenv("RIVEZODE_CONF");
        MakePostOffice(root_);
        queue_ = root_ / "po/jan/";
    }
    void TearDown() override {
        unsetenv("RIVEZODE_CONF");
        Pop3Test::TearDown();
    }
    // rivezode.conf in the system folder, private to its owner.
    void WriteSettings(const std::string& text, mode_t mode = 0600) {
        std::string path = root_ / "rivezode.conf";
        WriteFileBytes(path, text);
        chmod(path.c_str(), mode);
    }
    // The section that trusts the test's authority for server name.
    std::string TrustSection(const std::string& name) {
        return "[" + name + "]\nca_file = " + gServers->certs.caFile() + "\n";
    }
    int32_t Fetch(const std::string& server, const char* password = kPassword, int apop = 0) {
        uint32_t remaining = 0, remainingSize = 0, skipped = 0;
        return rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", server.c_str(), kUser, password, apop, 1,
                               &remaining, &remainingSize, &host_.window, nullptr, kStatusMessage, &skipped);
    }
    size_t Fetched() { return FilesEnding(queue_, ".d").size(); }
    bool SawContaining(const std::string& part) {
        for (const std::string& t : host_.texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    TempDir root_;
    std::string queue_;
};

// Both ways into TLS fetch every message whole; the large one crosses many
// TLS records and ring refills, and Dovecot pipelines.
TEST_F(Pop3Tls, TlsAndStarttlsFetchEveryMessageWhole) {
    DovecotServer& server = *gServers->good;
    struct Case {
        std::string name;
        std::string settings;
        int apop;
    };
    std::string tlsName = "tls://" + server.tlsAddress();
    std::string starttlsName = "starttls://" + server.address();
    const Case cases[] = {
        {tlsName, TrustSection(tlsName), 0},
        // ca_path (a hashed folder) instead of ca_file, and APOP inside TLS.
        {starttlsName, "[" + starttlsName + "]\nca_path = " + gServers->certs.caPath() + "\n", 1},
        // A name without a scheme whose section asks for TLS.
        {server.tlsAddress(), TrustSection(server.tlsAddress()) + "tls = tls\n", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.settings);
        ++n;
        ASSERT_TRUE(server.Deliver(kUser, Message(n * 10 + 1)));
        ASSERT_TRUE(server.Deliver(kUser, Message(n * 10 + 2, 700 * 1024)));
        ASSERT_TRUE(server.Deliver(kUser, Message(n * 10 + 3)));
        host_.texts.clear();
        size_t before = Fetched();
        EXPECT_EQ(Fetch(c.name, kPassword, c.apop), 0);
        EXPECT_EQ(Fetched(), before + 3);
        EXPECT_TRUE(SawContaining(Cz("Zabezpečené spojení (TLSv1.3")));
        EXPECT_TRUE(server.Messages(kUser).empty());  // deleted after retrieval
        std::string large;
        for (const std::string& f : FilesEnding(queue_, ".d")) {
            std::string text = ReadFileBytes(queue_ + f);
            if (text.find("Subject: TLS " + std::to_string(n * 10 + 2)) != std::string::npos) large = text;
        }
        EXPECT_GT(large.size(), 700u * 1024);
        EXPECT_NE(large.find("end of " + std::to_string(n * 10 + 2)), std::string::npos);
    }
}

// Many messages in one session: Dovecot announces PIPELINING, so commands
// go out ahead while replies come back in many TLS records.
TEST_F(Pop3Tls, ManyMessagesPipelinedOverTls) {
    DovecotServer& server = *gServers->good;
    std::string name = "tls://" + server.tlsAddress();
    WriteSettings(TrustSection(name));
    constexpr int kCount = 300;
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(server.Deliver(kUser, Message(1000 + i, 10 * 1024)));
    EXPECT_EQ(Fetch(name), 0);
    EXPECT_EQ(Fetched(), static_cast<size_t>(kCount));
    EXPECT_TRUE(server.Messages(kUser).empty());
    size_t whole = 0;
    for (const std::string& f : FilesEnding(queue_, ".d"))
        if (ReadFileBytes(queue_ + f).find("end of 1") != std::string::npos) ++whole;
    EXPECT_EQ(whole, static_cast<size_t>(kCount));
}

// Each certificate fault ends the session before the login: result 15
// (10 + session code 5), its own status text, nothing fetched, the
// messages still on the server.
TEST_F(Pop3Tls, CertificateFaultsEndTheSessionWithTheirReason) {
    struct Case {
        DovecotServer* server;
        bool starttls;
        std::string text;
    };
    const Case cases[] = {
        {gServers->wrongName.get(), false, Cz("TLS: certifikát serveru nepatří jménu '127.0.0.1'.")},
        {gServers->wrongName.get(), true, Cz("TLS: certifikát serveru nepatří jménu '127.0.0.1'.")},
        {gServers->untrusted.get(), false,
         Cz("TLS: certifikát serveru '127.0.0.1' vydala neznámá certifikační autorita.")},
        {gServers->expired.get(), true, Cz("TLS: platnost certifikátu serveru '127.0.0.1' vypršela.")},
    };
    for (const Case& c : cases) {
        std::string name = c.starttls ? "starttls://" + c.server->address() : "tls://" + c.server->tlsAddress();
        SCOPED_TRACE(name);
        WriteSettings(TrustSection(name));
        ASSERT_TRUE(c.server->Deliver(kUser, Message(1)));
        host_.texts.clear();
        EXPECT_EQ(Fetch(name), 15);
        EXPECT_TRUE(host_.Saw(c.text));
        EXPECT_FALSE(SawContaining(Cz("Přihlašuji se")));
        EXPECT_EQ(Fetched(), 0u);
        EXPECT_FALSE(c.server->Messages(kUser).empty());
    }
}

// Without ca_file the system's authorities do not know the test's one.
TEST_F(Pop3Tls, SystemStoreDoesNotTrustAPrivateAuthority) {
    std::string name = "tls://" + gServers->good->tlsAddress();
    EXPECT_EQ(Fetch(name), 15);
    EXPECT_TRUE(host_.Saw(Cz("TLS: certifikát serveru '127.0.0.1' vydala neznámá certifikační autorita.")));
    EXPECT_EQ(Fetched(), 0u);
}

// A server that does not offer STLS: 16, and neither the user name nor the
// password goes out in plain text.
TEST_F(Pop3Tls, ServerWithoutStlsIsAnErrorNotADowngrade) {
    DovecotServer* plain = SharedDovecot();
    ASSERT_NE(plain, nullptr);
    TestAccount account = NewAccount();
    ASSERT_TRUE(plain->Deliver(account.user, Message(1)));
    std::string name = "starttls://" + plain->address();
    uint32_t remaining = 0, remainingSize = 0, skipped = 0;
    EXPECT_EQ(rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", name.c_str(), account.user.c_str(),
                              account.password.c_str(), 0, 1, &remaining, &remainingSize, &host_.window, nullptr,
                              kStatusMessage, &skipped),
              16);
    EXPECT_TRUE(host_.SawPrefix(Cz("POP3 server '") + name + Cz("' nenabízí STLS: -ERR")));
    EXPECT_FALSE(SawContaining(Cz("Přihlašuji se")));
    EXPECT_EQ(Fetched(), 0u);
    EXPECT_EQ(plain->Messages(account.user).size(), 1u);
}

// Plain text to a TLS port, and TLS to a plain port: the session fails
// with the connection's codes, never hangs or fetches.
TEST_F(Pop3Tls, MismatchedPortsFailCleanly) {
    DovecotServer& server = *gServers->good;
    WriteSettings(TrustSection("tls://" + server.address()));
    EXPECT_EQ(Fetch("tls://" + server.address()), 15);  // the plain greeting is no handshake
    EXPECT_TRUE(host_.Saw(Cz("TLS: zabezpečené spojení s '127.0.0.1' se nezdařilo.")));
    EXPECT_EQ(Fetched(), 0u);
}

// A settings file that others may read, or a malformed one, is the
// configuration error 2: nothing is fetched, and the status text says why.
TEST_F(Pop3Tls, UnusableSettingsFileIsAConfigurationError) {
    DovecotServer& server = *gServers->good;
    std::string name = "tls://" + server.tlsAddress();
    ASSERT_TRUE(server.Deliver(kUser, Message(1)));
    WriteSettings(TrustSection(name), 0644);
    EXPECT_EQ(Fetch(name), 2);
    EXPECT_TRUE(SawContaining("let group or others read or change it"));
    host_.texts.clear();
    WriteSettings(TrustSection(name) + "tls = sometimes\n");
    EXPECT_EQ(Fetch(name), 2);
    EXPECT_TRUE(SawContaining("rivezode.conf:3:"));
    // Named by RIVEZODE_CONF but missing.
    WriteSettings(TrustSection(name));
    setenv("RIVEZODE_CONF", (root_ / "absent.conf").c_str(), 1);
    EXPECT_EQ(Fetch(name), 2);
    unsetenv("RIVEZODE_CONF");
    EXPECT_EQ(Fetched(), 0u);
    EXPECT_EQ(server.Messages(kUser).size(), 1u);
    EXPECT_EQ(Fetch(name), 0);
    EXPECT_EQ(Fetched(), 1u);
}

// TLS from the first byte and STLS through a SOCKS 4 server (Dante): the
// TLS runs end to end over the carried connection.
TEST_F(Pop3Tls, TlsThroughSocks) {
    if (!DanteInstalled()) GTEST_SKIP() << "dante-server is not installed";
    DanteServer dante;
    ASSERT_TRUE(dante.ok()) << dante.error();
    ASSERT_EQ(InitSocksUse("127.0.0.1", dante.port(), 0), 1);
    DovecotServer& server = *gServers->good;
    std::string tlsName = "tls://" + server.tlsAddress();
    std::string starttlsName = "starttls://" + server.address();
    WriteSettings(TrustSection(tlsName) + TrustSection(starttlsName));
    for (const std::string& name : {tlsName, starttlsName}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(server.Deliver(kUser, Message(5, 100 * 1024)));
        size_t before = Fetched();
        EXPECT_EQ(Fetch(name), 0);
        EXPECT_EQ(Fetched(), before + 1);
    }
    EXPECT_TRUE(dante.LoggedConnectionTo(server.tlsPort())) << dante.Log();
    InitSocksUse(nullptr, 0, 0);
}

// A TCP listener that never accepts: the kernel completes the connection,
// nothing is ever said.  Its port, or 0.
int SilentListener(int* port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0) close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

// A server silent in the handshake, and one silent after it ("openssl
// s_server" waits for its input before it says anything): the waiting
// rounds pump the host's events, and the interruption it asks for ends
// the session as lost (9), over TLS as over a plain connection.
TEST_F(Pop3Tls, InterruptionEndsAWaitInsideTls) {
    int port = 0;
    int listener = SilentListener(&port);
    ASSERT_GE(listener, 0);
    TestCertificates::Server files;
    ASSERT_TRUE(gServers->certs.MakeServer("silent", "IP:127.0.0.1", false, false, &files));
    // s_server is up once its port takes a connection; its input never
    // comes.
    ChildProcess sServer;
    ServerStart start;
    start.name = "openssl s_server";
    start.command = [&](int port) -> std::vector<std::string> {
        return {"/usr/bin/openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                "-cert", files.certFile, "-key", files.keyFile};
    };
    start.ready = AcceptsConnections;
    start.input = ChildProcess::Input::kNeverArrives;
    std::string why;
    int sslPort = StartServer(&sServer, start, &why);
    ASSERT_NE(sslPort, 0) << why;
    std::string silentHandshake = "tls://127.0.0.1:" + std::to_string(port);
    std::string silentGreeting = "tls://127.0.0.1:" + std::to_string(sslPort);
    WriteSettings(TrustSection(silentGreeting));
    ASSERT_EQ(rz::LoadServerSettings(root_.path().c_str()), 0);
    for (const std::string& name : {silentHandshake, silentGreeting}) {
        SCOPED_TRACE(name);
        host_.pumps = 0;
        host_.texts.clear();
        host_.onPump = [this] {
            if (host_.pumps >= 2) rz::InterruptionFlag = 1;
        };
        rz::ConnHandle handle = 0;
        EXPECT_EQ(rz::Pop3Open(&handle, name.c_str(), kUser, kPassword, 0, &host_.window, nullptr, kStatusMessage),
                  rz::kSessionLost);
        host_.onPump = nullptr;
        EXPECT_GE(host_.pumps, 2);
        // The second server got as far as the encrypted wait for its greeting.
        EXPECT_EQ(SawContaining(Cz("Zabezpečené spojení (TLS")), name == silentGreeting);
        EXPECT_EQ(rz::ConnectionOf(handle), nullptr);
        rz::InterruptionFlag = 0;
    }
    sServer.Stop();
    close(listener);
}

// The rivezode command's exit status for args (the password through the
// environment), its stdout and stderr together in *output.
int RunCli(const std::string& args, std::string* output) {
    std::string command = "RIVEZODE_PASSWORD='" + std::string(kPassword) + "' " RZ_BINARY_DIR "/rivezode " + args +
                          " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output->append(buffer, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// rivezode count and receive with --server tls:// and starttls://; a
// certificate fault is the command's exit status 15 with the reason shown.
TEST_F(Pop3Tls, CommandLineTakesSchemes) {
    DovecotServer& server = *gServers->good;
    std::string tlsName = "tls://" + server.tlsAddress();
    std::string starttlsName = "starttls://" + server.address();
    WriteSettings(TrustSection(tlsName) + TrustSection(starttlsName));
    // The command receives only for a user the post office knows.
    ASSERT_EQ(rz::WriteBoxList((root_ / rz::kBoxListFile).c_str(), {"JAN"}), 0);
    ASSERT_TRUE(server.Deliver(kUser, Message(1)));
    ASSERT_TRUE(server.Deliver(kUser, Message(2)));
    std::string out;
    EXPECT_EQ(RunCli("count --system-folder " + root_.path() + " --user jan --server " + tlsName +
                         " --pop3-user " + kUser,
                     &out),
              0)
        << out;
    EXPECT_NE(out.find("2"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(RunCli("receive --system-folder " + root_.path() + " --user jan --server " + starttlsName +
                         " --pop3-user " + kUser + " --delete",
                     &out),
              0)
        << out;
    EXPECT_TRUE(server.Messages(kUser).empty()) << out;
    EXPECT_EQ(out.find(kPassword), std::string::npos);

    WriteSettings("");
    out.clear();
    EXPECT_EQ(RunCli("count --system-folder " + root_.path() + " --user jan --server " + tlsName +
                         " --pop3-user " + kUser,
                     &out),
              15);
    EXPECT_NE(out.find("neznámá certifikační autorita"), std::string::npos) << out;
}

}  // namespace
}  // namespace rztest
