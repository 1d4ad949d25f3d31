// The send entry point against the private Postfix whose logins Dovecot
// checks, with XOAUTH2 and OAUTHBEARER through Dovecot's oauth2 password
// database (which asks the tests' OAuth2 server about each token): the
// token comes from token_command, a token of real length goes after the
// server's 334 prompt, and a refused token keeps the message queued with
// the server's reason and never the token in a status text; a command that
// fails or hangs is reported by the section's name.  The built-in login's
// grant file (as "rivezode run" hands it over for a [send NAME]): an
// expired access token refreshed at the token server (HTTPS, the private
// authority) and the replaced grant saved; a revoked one keeps the message
// and says to log in again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "net/server_target.h"
#include "outgoing/outgoing_helpers.h"
#include "rivezode.h"
#include "store/config.h"
#include "support/oauth2_server.h"
#include "support/post_office.h"
#include "support/postfix_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace rztest {
namespace {

constexpr char kLogin[] = "eva@example.net";
const std::string kToken = "ya29.smtp-token";
const std::string kLongToken = "ya29." + std::string(2500, 'S');

class PostfixOAuth2Send : public OutgoingTest {
protected:
    void SetUp() override {
        OutgoingTest::SetUp();
        ASSERT_TRUE(certs_.Make()) << certs_.error();
        TestCertificates::Server server;
        ASSERT_TRUE(certs_.MakeServer("smtp", "IP:127.0.0.1", false, false, &server)) << certs_.error();
        TestCertificates::Server tokenServer;
        ASSERT_TRUE(certs_.MakeServer("token", "IP:127.0.0.1", false, false, &tokenServer)) << certs_.error();
        ASSERT_TRUE(oauth2_.Start({"--token", kToken + "=" + kLogin, "--token", kLongToken + "=" + kLogin,
                                   "--refresh", std::string("rt-seed=") + kLogin, "--rotate", "--cert",
                                   tokenServer.certFile, "--key", tokenServer.keyFile}))
            << oauth2_.error();
        PostfixServer::Options o;
        o.tlsCertFile = server.certFile;
        o.tlsKeyFile = server.keyFile;
        o.saslUsers = {{"someone", "unused"}};
        o.oauth2IntrospectionUrl = "http://127.0.0.1:" + std::to_string(oauth2_.port()) + "/introspect";
        if (!postfix_.Start(o)) GTEST_SKIP() << postfix_.error();
        unsetenv("RIVEZODE_CONF");
        MakePostOffice(root_);
        CallPostOffice po(root_);
        ASSERT_EQ(po.code(), 0);
        queue_ = std::string(rz::MailServerFolder()) + "vystupni/";
    }
    void Queue() {
        CallPostOffice po(root_);  // the store files are written as a call writes them
        QueuedMessageSpec m;
        m.recipients = {"petr@example.net"};
        m.dat = "Subject: with a token\r\n\r\nsent with an OAuth2 token\r\n";
        WriteQueuedMessage(queue_, m);
    }
    void WriteSettings(const std::string& name, const std::string& keys) {
        std::string path = root_ / "rivezode.conf";
        WriteFileBytes(path, "[" + name + "]\nca_file = " + certs_.caFile() + "\nuser = " + kLogin + "\n" + keys);
        chmod(path.c_str(), 0600);
    }
    int Send(const std::string& name) {
        host_.texts.clear();
        return RiveZodeSendQueuedDirectInternetMessagesForUser(root_.path().c_str(), "JAN00001", name.c_str(),
                                                               &host_.window, nullptr, kStatusMessage);
    }
    bool SawContaining(const std::string& part) {
        for (const std::string& t : host_.texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    size_t Logins(const std::string& method) {
        std::string log = postfix_.LogText(), what = "sasl_method=" + method + ", sasl_username=" + kLogin;
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    }

    TestCertificates certs_;
    OAuth2Server oauth2_;
    PostfixServer postfix_;
    TempDir root_;
    std::string queue_;
};

TEST_F(PostfixOAuth2Send, TokensFromACommandLogInAndTheMessageArrives) {
    std::string name = "starttls://" + postfix_.address();
    WriteFileBytes(root_ / "long.token", kLongToken + "\n");
    chmod((root_ / "long.token").c_str(), 0600);
    struct Case {
        const char* auth;
        std::string command;
        const char* method;
    } cases[] = {
        {"xoauth2", "echo " + kToken, "XOAUTH2"},
        {"oauthbearer", "echo " + kToken, "OAUTHBEARER"},
        {"xoauth2", "cat " + (root_ / "long.token"), "XOAUTH2"},  // past the 512 octets of a command line
        {"oauthbearer", "cat " + (root_ / "long.token"), "OAUTHBEARER"},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.auth) + " " + c.command.substr(0, 20));
        WriteSettings(name, std::string("auth = ") + c.auth + "\ntoken_command = " + c.command + "\n");
        Queue();
        size_t logins = Logins(c.method);
        EXPECT_EQ(Send(name), RIVEZODE_OK) << ::testing::PrintToString(host_.texts) << "\n" << postfix_.LogText();
        ASSERT_TRUE(postfix_.WaitForMessages(++sent, 10000)) << postfix_.LogText();
        EXPECT_EQ(Logins(c.method), logins + 1) << postfix_.LogText();
        for (const auto& t : host_.texts) EXPECT_EQ(t.find("ya29."), std::string::npos) << t;
    }
    bool authenticated = false;
    for (const auto& m : postfix_.Messages())
        authenticated = authenticated || m.find("(Authenticated sender: eva@example.net)") != std::string::npos;
    EXPECT_TRUE(authenticated);
}

TEST_F(PostfixOAuth2Send, ARefusedTokenOrAFailingCommandKeepsTheMessage) {
    std::string name = "starttls://" + postfix_.address();
    struct Case {
        std::string keys;
        const char* text;  // a part of a status text
    } cases[] = {
        {"auth = oauthbearer\ntoken_command = echo ya29.revoked\n", "Přihlášení OAUTHBEARER odmítnuto: 535"},
        {"auth = xoauth2\ntoken_command = echo ya29.revoked\n", "Přihlášení XOAUTH2 odmítnuto: 535"},
        {"auth = xoauth2\ntoken_command = echo ya29.leak; exit 1\n", "token_command failed (exit status 1)"},
        {"auth = xoauth2\ntoken_command = sleep 30\ncommand_timeout = 1\n",
         "token_command did not end within 1 s (command_timeout)"},
    };
    Queue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        WriteSettings(name, c.keys);
        EXPECT_EQ(Send(name), 18) << ::testing::PrintToString(host_.texts);  // 10 + login refused
        EXPECT_TRUE(SawContaining(Cz(c.text))) << ::testing::PrintToString(host_.texts);
        for (const auto& t : host_.texts) {
            EXPECT_EQ(t.find("ya29."), std::string::npos) << t;
        }
        EXPECT_TRUE(PathExists(queue_ + "0000a1b2.zas"));
    }
    EXPECT_TRUE(postfix_.Messages().empty());
}

TEST_F(PostfixOAuth2Send, TheBuiltInLoginRefreshesAnExpiredTokenOrSaysToLogInAgain) {
    setenv("no_proxy", "127.0.0.1", 1);  // libcurl would take a proxy of the environment
    std::string name = "starttls://" + postfix_.address();
    std::string base = "https://127.0.0.1:" + std::to_string(oauth2_.httpsPort());
    WriteSettings(name, "auth = xoauth2\noauth2_provider = generic\noauth2_client_id = rz-client\n"
                        "oauth2_device_url = " + base + "/device\noauth2_token_url = " + base + "/token\n"
                        "oauth2_ca_file = " + certs_.caFile() + "\n");
    // What "rivezode run" hands over for a [send eva] without login keys of
    // its own: the grant's file.
    rz::LoginSettings login;
    login.oauth2.grantFile = root_ / "oauth2-send-eva.token";
    auto writeGrant = [&](const std::string& refresh) {
        WriteFileBytes(login.oauth2.grantFile,
                       "access_token = ya29.expired\nexpires = 1\nrefresh_token = " + refresh + "\n");
        chmod(login.oauth2.grantFile.c_str(), 0600);
    };
    writeGrant("rt-seed");
    Queue();
    rz::HandOverLogin(name, login, "[send eva]", "");
    EXPECT_EQ(Send(name), RIVEZODE_OK) << ::testing::PrintToString(host_.texts) << "\n" << postfix_.LogText();
    rz::ForgetHandedLogins();
    ASSERT_TRUE(postfix_.WaitForMessages(1, 10000)) << postfix_.LogText();
    EXPECT_EQ(Logins("XOAUTH2"), 1u) << postfix_.LogText();
    std::string grant = ReadFileBytes(login.oauth2.grantFile);
    EXPECT_EQ(grant.find("ya29.expired"), std::string::npos) << grant;
    EXPECT_EQ(grant.find("rt-seed"), std::string::npos) << grant;  // the replaced refresh token is saved
    EXPECT_NE(grant.find("refresh_token = rt-"), std::string::npos) << grant;

    writeGrant("rt-revoked");
    Queue();
    rz::HandOverLogin(name, login, "[send eva]", "");
    EXPECT_EQ(Send(name), 18) << ::testing::PrintToString(host_.texts);
    rz::ForgetHandedLogins();
    EXPECT_TRUE(SawContaining("run \"rivezode oauth2 login eva --send\" again")) << ::testing::PrintToString(host_.texts);
    for (const auto& t : host_.texts) EXPECT_EQ(t.find("rt-revoked"), std::string::npos) << t;
    EXPECT_TRUE(PathExists(queue_ + "0000a1b2.zas"));
}

}  // namespace
}  // namespace rztest
