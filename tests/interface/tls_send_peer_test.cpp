// The send entry point with TLS and a login, against aiosmtpd with a TLS
// context and an authenticator (tests/support/tls_smtp_server.py): the
// queue goes out after STARTTLS and AUTH PLAIN (or LOGIN, or over tls://);
// a wrong password is 18 with the queue kept; a login on a plain
// connection is refused unless the section allows it; a server without
// STARTTLS is 16; a password file that cannot be used is 2, nothing sent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "outgoing/outgoing_helpers.h"
#include "outgoing/outgoing_queue.h"
#include "outgoing/smtp_client.h"
#include "rivezode.h"
#include "store/config.h"
#include "support/post_office.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/tls_smtp_server.h"

namespace rztest {
namespace {

constexpr char kLogin[] = "jan.novak";
constexpr char kPassword[] = "s3cret-Pw";

TestCertificates* gCerts = nullptr;
TestCertificates::Server gServerFiles;
std::string gError;

class TlsSend : public OutgoingTest {
protected:
    static void SetUpTestSuite() {
        gCerts = new TestCertificates;
        if (!gCerts->Make() || !gCerts->MakeServer("smtp", "IP:127.0.0.1", false, false, &gServerFiles))
            gError = gCerts->error();
    }
    static void TearDownTestSuite() {
        delete gCerts;
        gCerts = nullptr;
    }
    void SetUp() override {
        OutgoingTest::SetUp();
        ASSERT_TRUE(gError.empty()) << gError;
        unsetenv("RIVEZODE_CONF");
        MakePostOffice(root_);
        CallPostOffice po(root_);
        ASSERT_EQ(po.code(), 0);
        queue_ = std::string(rz::MailServerFolder()) + "vystupni/";
        sent_ = std::string(rz::MailServerFolder()) + "prackom/";
        QueuedMessageSpec m;
        m.dat = "Subject: over TLS\r\n\r\nsent inside TLS\r\n.leading dot\r\n";
        WriteQueuedMessage(queue_, m);
    }
    // Starts the server; fails the test when it cannot run.
    TlsSmtpServer* Server(TlsSmtpServer::Options o) {
        o.user = kLogin;
        o.password = kPassword;
        server_ = std::make_unique<TlsSmtpServer>();
        if (!server_->Start(o)) {
            ADD_FAILURE() << server_->error();
            return nullptr;
        }
        return server_.get();
    }
    TlsSmtpServer::Options WithTls(bool implicit = false) {
        TlsSmtpServer::Options o;
        o.certFile = gServerFiles.certFile;
        o.keyFile = gServerFiles.keyFile;
        o.implicit = implicit;
        return o;
    }
    // rivezode.conf in the system folder with the section of name: the
    // test's authority trusted, the login with its password file.
    void WriteSettings(const std::string& name, const std::string& password, const std::string& extra = "") {
        std::string passwordFile = root_ / "smtp.password";
        WriteFileBytes(passwordFile, password + "\n");
        chmod(passwordFile.c_str(), 0600);
        std::string path = root_ / "rivezode.conf";
        WriteFileBytes(path, "# SMTP login\n[" + name + "]\nca_file = " + gCerts->caFile() + "\nuser = " + kLogin +
                                 "\npassword_file = smtp.password\n" + extra);
        chmod(path.c_str(), 0600);
    }
    int32_t Send(const std::string& server) {
        return RiveZodeSendQueuedDirectInternetMessagesForUser(root_.path().c_str(), "JAN00001", server.c_str(),
                                                               &host_.window, nullptr, kStatusMessage);
    }
    bool Queued() { return PathExists(queue_ + id_ + ".zas"); }
    bool SentFiled() { return PathExists(sent_ + id_ + ".zas"); }
    bool SawContaining(const std::string& part) {
        for (const std::string& t : host_.texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    TempDir root_;
    std::string queue_, sent_;
    std::string id_ = "0000a1b2";  // the queued message's
    std::unique_ptr<TlsSmtpServer> server_;
};

// STARTTLS then AUTH PLAIN (or LOGIN where only that is offered), and
// tls:// with AUTH PLAIN: the message arrives inside TLS as the login's.
TEST_F(TlsSend, QueueGoesOutAfterTlsAndLogin) {
    struct Case {
        bool implicit;
        bool loginOnly;
        const char* attempt;
    };
    const Case cases[] = {
        {false, false, "PLAIN jan.novak ok tls"},
        {false, true, "LOGIN jan.novak ok tls"},
        {true, false, "PLAIN jan.novak ok tls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attempt + std::string(c.implicit ? " tls://" : " starttls://"));
        if (!Queued()) {
            // A message of its own for each case, written as a workstation
            // writes it: with the post office's configuration loaded.
            CallPostOffice po(root_);
            ASSERT_EQ(po.code(), 0);
            QueuedMessageSpec m;
            m.id = id_ = "0000a1c" + std::to_string(&c - cases);
            m.dat = "Subject: over TLS\r\n\r\nsent inside TLS\r\n.leading dot\r\n";
            WriteQueuedMessage(queue_, m);
        }
        host_.texts.clear();
        TlsSmtpServer::Options o = WithTls(c.implicit);
        o.loginOnly = c.loginOnly;
        TlsSmtpServer* server = Server(o);
        ASSERT_NE(server, nullptr);
        std::string name = (c.implicit ? "tls://" : "starttls://") + server->address();
        WriteSettings(name, kPassword);
        EXPECT_EQ(Send(name), RIVEZODE_OK) << ::testing::PrintToString(host_.texts);
        std::vector<TlsSmtpServer::Message> got = server->Messages();
        ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(host_.texts);
        EXPECT_TRUE(got[0].tls);
        EXPECT_EQ(got[0].auth, kLogin);
        EXPECT_EQ(got[0].rcptTo, std::vector<std::string>{"<eva@x.test>"});
        EXPECT_NE(got[0].text.find("sent inside TLS\n.leading dot\n"), std::string::npos);
        EXPECT_EQ(server->AuthAttempts(), std::vector<std::string>{c.attempt});
        EXPECT_TRUE(SentFiled());
        EXPECT_FALSE(Queued());
        EXPECT_TRUE(SawContaining(Cz("Zabezpečené spojení (TLSv1.3")));
        // The password is never shown, plain or encoded.
        for (const std::string& t : host_.texts) {
            EXPECT_EQ(t.find(kPassword), std::string::npos) << t;
            EXPECT_EQ(t.find("czNjcmV0LVB3"), std::string::npos) << t;  // base64 of the password
        }
    }
}

// A refused login: 10 + 8, the queue untouched, the server's reply shown.
TEST_F(TlsSend, WrongPasswordKeepsTheQueue) {
    TlsSmtpServer* server = Server(WithTls());
    ASSERT_NE(server, nullptr);
    std::string name = "starttls://" + server->address();
    WriteSettings(name, "not-the-password");
    EXPECT_EQ(Send(name), rz::kSendSessionBase + rz::kSmtpOpenHeloRefused);
    EXPECT_TRUE(host_.SawPrefix("535"));
    EXPECT_TRUE(host_.Saw(Cz("SMTP - přihlášení odmítnuto (535).")));
    EXPECT_TRUE(server->Messages().empty());
    EXPECT_EQ(server->AuthAttempts(), std::vector<std::string>{"PLAIN jan.novak bad tls"});
    EXPECT_TRUE(Queued());
    EXPECT_FALSE(SentFiled());
}

// A login on a connection without TLS is refused by the client unless the
// section allows it; the server never sees the credentials.
TEST_F(TlsSend, LoginWithoutTlsOnlyWhenAllowed) {
    TlsSmtpServer::Options o;
    o.authWithoutTls = true;
    TlsSmtpServer* server = Server(o);
    ASSERT_NE(server, nullptr);
    std::string name = server->address();
    WriteSettings(name, kPassword);
    EXPECT_EQ(Send(name), rz::kSendSessionBase + rz::kSmtpOpenHeloRefused);
    EXPECT_TRUE(host_.Saw(Cz(("SMTP - přihlášení k '" + name + "' bez TLS není povoleno.").c_str())));
    EXPECT_TRUE(server->AuthAttempts().empty());
    EXPECT_TRUE(Queued());

    WriteSettings(name, kPassword, "allow_plain_auth = yes\n");
    EXPECT_EQ(Send(name), RIVEZODE_OK);
    EXPECT_EQ(server->AuthAttempts(), std::vector<std::string>{"PLAIN jan.novak ok plain"});
    ASSERT_EQ(server->Messages().size(), 1u);
    EXPECT_FALSE(server->Messages()[0].tls);
    EXPECT_TRUE(SentFiled());
}

// starttls:// to a server that does not offer STARTTLS: 10 + 6, nothing
// sent in plain text instead.
TEST_F(TlsSend, ServerWithoutStarttlsIsAnError) {
    TlsSmtpServer::Options o;
    o.authWithoutTls = true;
    TlsSmtpServer* server = Server(o);
    ASSERT_NE(server, nullptr);
    std::string name = "starttls://" + server->address();
    WriteSettings(name, kPassword, "allow_plain_auth = yes\n");
    EXPECT_EQ(Send(name), rz::kSendSessionBase + rz::kSmtpOpenNotReady);
    EXPECT_TRUE(host_.Saw(Cz(("SMTP server '" + name + "' nenabízí STARTTLS.").c_str())));
    EXPECT_TRUE(server->AuthAttempts().empty());
    EXPECT_TRUE(server->Messages().empty());
    EXPECT_TRUE(Queued());
}

// A certificate from an authority the settings do not trust: 10 + 5.
TEST_F(TlsSend, UntrustedCertificateKeepsTheQueue) {
    TlsSmtpServer* server = Server(WithTls());
    ASSERT_NE(server, nullptr);
    std::string name = "starttls://" + server->address();
    WriteSettings("starttls://elsewhere.example", kPassword);  // a section for another name
    EXPECT_EQ(Send(name), rz::kSendSessionBase + rz::kSmtpOpenConnectFailed);
    EXPECT_TRUE(host_.Saw(Cz("TLS: certifikát serveru '127.0.0.1' vydala neznámá certifikační autorita.")));
    EXPECT_TRUE(server->AuthAttempts().empty());
    EXPECT_TRUE(Queued());
}

// The login's password file missing, or readable by others: the
// configuration error 2 before any message is taken up.
TEST_F(TlsSend, UnusablePasswordFileIsAConfigurationError) {
    TlsSmtpServer* server = Server(WithTls());
    ASSERT_NE(server, nullptr);
    std::string name = "starttls://" + server->address();
    WriteSettings(name, kPassword);
    chmod((root_ / "smtp.password").c_str(), 0644);
    EXPECT_EQ(Send(name), 2);
    EXPECT_TRUE(SawContaining("smtp.password is refused"));
    std::remove((root_ / "smtp.password").c_str());
    EXPECT_EQ(Send(name), 2);
    EXPECT_TRUE(server->AuthAttempts().empty());
    EXPECT_TRUE(server->Messages().empty());
    EXPECT_TRUE(Queued());
}

// rivezode send --server starttls://HOST:PORT: the queue goes out after
// STARTTLS and the login of the server's section.
TEST_F(TlsSend, CommandLineSendsOverStarttls) {
    TlsSmtpServer* server = Server(WithTls());
    ASSERT_NE(server, nullptr);
    std::string name = "starttls://" + server->address();
    WriteSettings(name, kPassword);
    std::string command = RZ_BINARY_DIR "/rivezode send --system-folder " + root_.path() +
                          " --user JAN00001 --server " + name + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    ASSERT_EQ(server->Messages().size(), 1u) << out;
    EXPECT_TRUE(server->Messages()[0].tls);
    EXPECT_EQ(server->AuthAttempts(), std::vector<std::string>{"PLAIN jan.novak ok tls"});
    EXPECT_EQ(out.find(kPassword), std::string::npos);
    EXPECT_TRUE(SentFiled());
}

}  // namespace
}  // namespace rztest
