// The POP3 login by SASL against Dovecot: AUTH PLAIN from its password
// database, XOAUTH2 and OAUTHBEARER through its oauth2 password database,
// which asks the tests' OAuth2 server (introspection) about each token; a
// token of real length goes after the server's prompt; a refused token
// gets its own status text with the server's reason and never the token;
// a mechanism the server does not announce, or a login without TLS, is
// not attempted (result 21) unless allow_plain_auth says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interface/receive_driver.h"
#include "pop3/pop3_helpers.h"
#include "support/oauth2_server.h"
#include "support/test_certificates.h"

namespace rztest {
namespace {

constexpr char kUser[] = "oauser";
constexpr char kPassword[] = "oa-password";
const std::string kToken = "ya29.short-token-for-oauser";
// Five characters of prefix and 2500 of filler make 2505, and base64 only lengthens them, so this
// token cannot travel on the AUTH line itself.
const std::string kLongToken = "ya29." + std::string(2500, 'L');

// Members are destroyed in reverse order, so Dovecot goes first, while the token server it asks
// and the certificate files it was given still exist.
struct Servers {
    TestCertificates certs;
    OAuth2Server oauth2;
    DovecotServer dovecot;
    // Empty means the whole setup succeeded; otherwise it holds the reason of the first step that
    // failed.
    std::string error;
};
// One set of servers serves the whole suite, so Dovecot's mailbox and log carry over from one test
// to the next. Tests therefore compare counts taken before and after a call.
Servers* gServers = nullptr;

class Pop3Sasl : public Pop3Test {
protected:
    // A failed step leaves its reason in error and returns; SetUp then fails each test with that
    // text. The order matters: Dovecot needs the certificate files and the token server's port
    // before it starts.
    static void SetUpTestSuite() {
        gServers = new Servers;
        Servers& s = *gServers;
        TestCertificates::Server files;
        if (!s.certs.Make() || !s.certs.MakeServer("good", "IP:127.0.0.1", false, false, &files)) {
            s.error = s.certs.error();
            return;
        }
        // Each pair is TOKEN=USER. Both tokens belong to the same user, and a token not listed
        // here is unknown to introspection.
        if (!s.oauth2.Start({"--token", kToken + "=" + kUser, "--token", kLongToken + "=" + kUser})) {
            s.error = s.oauth2.error();
            return;
        }
        s.dovecot.UseTls(files.certFile, files.keyFile);
        s.dovecot.UseOAuth2("http://127.0.0.1:" + std::to_string(s.oauth2.port()) + "/introspect");
        if (!s.dovecot.Start({{kUser, kPassword}}, true)) s.error = s.dovecot.error();
    }
    static void TearDownTestSuite() {
        delete gServers;
        gServers = nullptr;
    }
    void SetUp() override {
        Pop3Test::SetUp();
        ASSERT_TRUE(gServers->error.empty()) << gServers->error;
        // The variable can name another settings file, which would take the place of the one
        // WriteSettings puts in the system folder.
        unsetenv("RIVEZODE_CONF");
        MakePostOffice(root_);
        queue_ = root_ / "po/jan/";
    }
    void TearDown() override {
        unsetenv("RIVEZODE_CONF");
        Pop3Test::TearDown();
    }
    void WriteSettings(const std::string& text) {
        std::string path = root_ / "rivezode.conf";
        WriteFileBytes(path, text);
        // A settings file that group or others can read is refused with result 2, before any
        // login.
        chmod(path.c_str(), 0600);
    }
    // The last number before the counters, 1, deletes messages from the server once retrieved, so
    // a successful fetch leaves the mailbox empty for the next case.
    int32_t Fetch(const std::string& server, const std::string& secret) {
        uint32_t remaining = 0, remainingSize = 0, skipped = 0;
        return rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", server.c_str(), kUser, secret.c_str(), 0, 1,
                               &remaining, &remainingSize, &host_.window, nullptr, kStatusMessage, &skipped);
    }
    size_t Fetched() { return FilesEnding(queue_, ".d").size(); }
    bool SawContaining(const std::string& part) {
        for (const std::string& t : host_.texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    // Logins of the test user the server logged with mechanism (e.g. "method=XOAUTH2").
    size_t Logins(const std::string& method) {
        std::string log = gServers->dovecot.LogText();
        size_t n = 0;
        // The comma after the method closes the name, so a longer name beginning the same way is
        // not counted. Searching on from at + 1 counts each log entry once.
        for (size_t at = log.find("Login: user=<" + std::string(kUser) + ">, method=" + method + ",");
             at != std::string::npos; at = log.find("Login: user=<" + std::string(kUser) + ">, method=" + method + ",", at + 1))
            ++n;
        return n;
    }

    TempDir root_;
    std::string queue_;
};

std::string Message(int n) {
    return "From: s@example.org\nTo: jan@example.cz\nSubject: SASL " + std::to_string(n) + "\nMessage-ID: <sasl" +
           std::to_string(n) + "@example.org>\n\nbody " + std::to_string(n) + "\n";
}

TEST_F(Pop3Sasl, EachMechanismLogsInAndFetches) {
    DovecotServer& server = gServers->dovecot;
    std::string name = "tls://" + server.tlsAddress();
    struct Case {
        const char* auth;
        std::string secret;
        const char* method;
    } cases[] = {
        {"plain", kPassword, "PLAIN"},
        {"xoauth2", kToken, "XOAUTH2"},
        {"oauthbearer", kToken, "OAUTHBEARER"},
        {"xoauth2", kLongToken, "XOAUTH2"},      // past the 255 octets of an AUTH line
        {"oauthbearer", kLongToken, "OAUTHBEARER"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.auth) + " " + std::to_string(c.secret.size()));
        // The section header must be the same name, scheme included, that Fetch passes. Without
        // ca_file the test's own authority is unknown and the session ends before the login.
        WriteSettings("[" + name + "]\nca_file = " + gServers->certs.caFile() + "\nauth = " + c.auth + "\n");
        ASSERT_TRUE(server.Deliver(kUser, Message(++n)));
        // Both counts grow from case to case. At the second xoauth2 case two files and one XOAUTH2
        // login are already there, so three and two are expected.
        size_t before = Fetched(), logins = Logins(c.method);
        host_.texts.clear();
        EXPECT_EQ(Fetch(name, c.secret), 0) << server.LogText();
        EXPECT_EQ(Fetched(), before + 1);
        EXPECT_EQ(Logins(c.method), logins + 1) << server.LogText();
        for (const auto& t : host_.texts) EXPECT_EQ(t.find(c.secret), std::string::npos) << t;
    }
}

TEST_F(Pop3Sasl, ARefusedTokenShowsTheServersReasonNotTheToken) {
    DovecotServer& server = gServers->dovecot;
    std::string name = "tls://" + server.tlsAddress();
    // Not among the tokens given to the OAuth2 server, so introspection cannot vouch for it.
    const std::string revoked = "ya29.revoked-token-nobody-knows";
    for (const char* auth : {"oauthbearer", "xoauth2"}) {
        SCOPED_TRACE(auth);
        WriteSettings("[" + name + "]\nca_file = " + gServers->certs.caFile() + "\nauth = " + auth + "\n");
        ASSERT_TRUE(server.Deliver(kUser, Message(100)));
        host_.texts.clear();
        size_t before = Fetched();
        // 17 is a login the server refused, unlike 21, where none was attempted.
        EXPECT_EQ(Fetch(name, revoked), 17);
        EXPECT_EQ(Fetched(), before);
        std::string mechanism = std::string(auth) == "xoauth2" ? "XOAUTH2" : "OAUTHBEARER";
        EXPECT_TRUE(SawContaining(Cz(("Přihlášení " + mechanism + " odmítnuto: -ERR").c_str())));
        // Dovecot's error report was read and answered: RFC 7628's for
        // OAUTHBEARER, Google's form (an HTTP status) for XOAUTH2.
        EXPECT_TRUE(SawContaining(mechanism == "XOAUTH2" ? "(status 401, scope mail)" : "(status invalid_token"))
            << ::testing::PrintToString(host_.texts);
        // Looking for the middle of the token also catches a text that shows only part of it.
        for (const auto& t : host_.texts) EXPECT_EQ(t.find("revoked-token"), std::string::npos) << t;
    }
}

TEST_F(Pop3Sasl, NoTlsOrNoMechanismMeansNoLogin) {
    DovecotServer& server = gServers->dovecot;
    // Without TLS the token stays here, unless the settings allow it.
    WriteSettings("[" + server.address() + "]\nauth = xoauth2\n");
    ASSERT_TRUE(server.Deliver(kUser, Message(200)));
    size_t logins = Logins("XOAUTH2");
    host_.texts.clear();
    EXPECT_EQ(Fetch(server.address(), kToken), 21);
    // The message is checked in two pieces because the server's name stands between them.
    EXPECT_TRUE(SawContaining(Cz("Přihlášení XOAUTH2 k '")));
    EXPECT_TRUE(SawContaining(Cz("' bez TLS není povoleno.")));
    // The result alone would not show that nothing was sent; the unchanged log count confirms that
    // no login took place.
    EXPECT_EQ(Logins("XOAUTH2"), logins);
    WriteSettings("[" + server.address() + "]\nauth = xoauth2\nallow_plain_auth = yes\n");
    // Same server and token as before: only allow_plain_auth differs, so the setting is read
    // afresh by each call.
    EXPECT_EQ(Fetch(server.address(), kToken), 0);
    EXPECT_EQ(Logins("XOAUTH2"), logins + 1);

    // A server whose CAPA does not list the mechanism.
    DovecotServer* plain = SharedDovecot();
    ASSERT_NE(plain, nullptr);
    TestAccount account = NewAccount();
    // Allowing login without TLS rules out the other cause of 21, leaving only the missing
    // mechanism.
    WriteSettings("[" + plain->address() + "]\nauth = oauthbearer\nallow_plain_auth = yes\n");
    host_.texts.clear();
    uint32_t remaining = 0, remainingSize = 0, skipped = 0;
    // Called directly because Fetch is tied to kUser, while this server has an account of its own.
    EXPECT_EQ(rz::ReceivePop3(root_.path().c_str(), nullptr, "jan", plain->address().c_str(), account.user.c_str(),
                              kToken.c_str(), 0, 1, &remaining, &remainingSize, &host_.window, nullptr, kStatusMessage,
                              &skipped),
              21);
    // The status text tells this 21 from the one for a missing TLS.
    EXPECT_TRUE(SawContaining(Cz("nenabízí přihlášení OAUTHBEARER.")));
}

}  // namespace
}  // namespace rztest
