// HTTPS through libcurl against the tests' OAuth2 server: a reply read
// with the private authority of oauth2_ca_file; refused without it (the
// system store does not know it), for a certificate of another name or
// another authority, over plain http://, and for a reply larger than the
// bound; a server that does not answer ends within the timeout.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "net/http_client.h"
#include "support/oauth2_server.h"
#include "support/test_certificates.h"

namespace {

using rztest::OAuth2Server;
using rztest::TestCertificates;

// Posts forms over HTTPS to three local OAuth2 servers that differ in their certificates, and
// checks the result code, the reply and the reason text. The certificates and servers are made
// once for the suite and shared through gServers; a failure there is kept in error, and SetUp then
// fails each test with it. The timeout test uses a silent socket of its own instead of a server.
struct Servers {
    TestCertificates certs;
    OAuth2Server good, otherName, otherAuthority;
    std::string error;
};
Servers* gServers = nullptr;

class HttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("no_proxy", "127.0.0.1", 1);  // libcurl would take a proxy of the environment
        gServers = new Servers;
        Servers& s = *gServers;
        TestCertificates::Server good, name, other;
        // The authority comes first because it signs the certificates, and the chain stops at the
        // first failure. "name" has the right authority but another host; "other" has the right
        // address but, through its last true, another authority. Each is thus wrong in one way
        // only.
        if (!s.certs.Make() || !s.certs.MakeServer("good", "IP:127.0.0.1", false, false, &good) ||
            !s.certs.MakeServer("name", "DNS:token.example.org", false, false, &name) ||
            !s.certs.MakeServer("other", "IP:127.0.0.1", false, true, &other)) {
            s.error = s.certs.error();
            // Without certificates no server is started.
            return;
        }
        if (!s.good.Start({"--cert", good.certFile, "--key", good.keyFile}) ||
            !s.otherName.Start({"--cert", name.certFile, "--key", name.keyFile}) ||
            !s.otherAuthority.Start({"--cert", other.certFile, "--key", other.keyFile}))
            s.error = "the OAuth2 server did not start";
    }
    static void TearDownTestSuite() {
        delete gServers;
        gServers = nullptr;
    }
    // A failed ASSERT in SetUp keeps the test body from running, so no test posts to a server that
    // did not start.
    void SetUp() override { ASSERT_EQ(gServers->error, ""); }

    // The host is the bare address, so a certificate matches only if it lists IP:127.0.0.1.
    static std::string Url(const OAuth2Server& s, const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(s.httpsPort()) + path;
    }
};

TEST_F(HttpClient, ReadsTheReplyThroughThePrivateAuthority) {
    rz::HttpRequest r;
    r.url = Url(gServers->good, "/introspect");
    r.form = "token=nothing";
    // The private authority is unknown to the system store, so this request succeeds only with its
    // file named here.
    r.caFile = gServers->certs.caFile();
    rz::HttpReply reply;
    std::string why;
    ASSERT_EQ(rz::HttpPost(r, &reply, &why), rz::kHttpOk) << why;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"active\": false}");
}

TEST_F(HttpClient, RefusesWhatItCannotTrust) {
    struct Case {
        const char* what;
        std::string url;
        bool withAuthority;
        int result;
    };
    // Each case changes one thing from the accepted request above, so the refusal can be put down
    // to that change.
    const Case cases[] = {
        {"the system store lacks the authority", Url(gServers->good, "/introspect"), false, rz::kHttpFailed},
        {"the certificate names another host", Url(gServers->otherName, "/introspect"), true, rz::kHttpFailed},
        {"another authority signed it", Url(gServers->otherAuthority, "/introspect"), true, rz::kHttpFailed},
        {"plain http", "http://127.0.0.1:" + std::to_string(gServers->good.port()) + "/introspect", true,
         rz::kHttpFailed},
        {"a reply over the bound", Url(gServers->good, "/large"), true, rz::kHttpTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rz::HttpRequest r;
        r.url = c.url;
        r.form = "token=secret-form-value";
        // Left empty, caFile means the system store.
        if (c.withAuthority) r.caFile = gServers->certs.caFile();
        rz::HttpReply reply;
        std::string why;
        EXPECT_EQ(rz::HttpPost(r, &reply, &why), c.result) << why;
        // Also holds for the oversized reply: the part read before the bound is not handed over.
        EXPECT_TRUE(reply.body.empty());
        EXPECT_FALSE(why.empty());
        // The reason may be shown or logged, so it must not repeat the form, which carries tokens
        // in real use.
        EXPECT_EQ(why.find("secret-form-value"), std::string::npos) << why;
    }
}

TEST_F(HttpClient, AServerThatNeverAnswersEndsWithinTheTimeout) {
    // A listening socket that accepts (the kernel does) and never speaks.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    // The port stays 0, so bind picks a free one and getsockname reads it back for the address
    // below.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // There is no accept call: the kernel completes the TCP connect from the backlog, and the
    // client is left waiting for a TLS answer.
    ASSERT_EQ(listen(s, 4), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &size), 0);
    rz::HttpRequest r;
    r.url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/token";
    r.timeoutSeconds = 1;
    rz::HttpReply reply;
    std::string why;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rz::HttpPost(r, &reply, &why), rz::kHttpFailed);
    // The timeout is 1 second; the wide margin is for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close(s);
}

}  // namespace
