// The send entry point against the private Postfix with STARTTLS (the
// test's own authority) and AUTH (logins checked by Dovecot's auth
// service): the queued message arrives in the Maildir, received over TLS
// from the authenticated login; the queue is filed as sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "outgoing/outgoing_helpers.h"
#include "rivezode.h"
#include "store/config.h"
#include "support/post_office.h"
#include "support/postfix_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace rztest {
namespace {

constexpr char kLogin[] = "jan.novak";
constexpr char kPassword[] = "s3cret-Pw";

class PostfixTlsSend : public OutgoingTest {
protected:
    void SetUp() override {
        OutgoingTest::SetUp();
        ASSERT_TRUE(certs_.Make()) << certs_.error();
        TestCertificates::Server server;
        ASSERT_TRUE(certs_.MakeServer("smtp", "IP:127.0.0.1", false, false, &server)) << certs_.error();
        PostfixServer::Options o;
        o.tlsCertFile = server.certFile;
        o.tlsKeyFile = server.keyFile;
        o.saslUsers = {{kLogin, kPassword}};
        if (!postfix_.Start(o)) GTEST_SKIP() << postfix_.error();
        unsetenv("RIVEZODE_CONF");
        MakePostOffice(root_);
        CallPostOffice po(root_);
        ASSERT_EQ(po.code(), 0);
        queue_ = std::string(rz::MailServerFolder()) + "vystupni/";
        sent_ = std::string(rz::MailServerFolder()) + "prackom/";
        QueuedMessageSpec m;
        m.recipients = {"petr@example.net"};
        m.dat = "Subject: over TLS\r\n\r\nsent inside TLS\r\n.leading dot\r\n";
        WriteQueuedMessage(queue_, m);
    }
    // rivezode.conf in the system folder: the section of the server trusts
    // the test's authority and logs in with the password file.
    void WriteSettings(const std::string& name) {
        std::string passwordFile = root_ / "smtp.password";
        WriteFileBytes(passwordFile, std::string(kPassword) + "\n");
        chmod(passwordFile.c_str(), 0600);
        std::string path = root_ / "rivezode.conf";
        WriteFileBytes(path, "[" + name + "]\nca_file = " + certs_.caFile() + "\nuser = " + kLogin +
                                 "\npassword_file = smtp.password\n");
        chmod(path.c_str(), 0600);
    }

    TestCertificates certs_;
    PostfixServer postfix_;
    TempDir root_;
    std::string queue_, sent_;
};

TEST_F(PostfixTlsSend, MessageArrivesOverStartTlsWithAuthPlain) {
    std::string name = "starttls://" + postfix_.address();
    WriteSettings(name);
    EXPECT_EQ(RiveZodeSendQueuedDirectInternetMessagesForUser(root_.path().c_str(), "JAN00001", name.c_str(),
                                                              &host_.window, nullptr, kStatusMessage),
              RIVEZODE_OK)
        << ::testing::PrintToString(host_.texts) << "\n" << postfix_.LogText();
    ASSERT_TRUE(postfix_.WaitForMessages(1, 10000)) << postfix_.LogText();
    std::string message = postfix_.Messages()[0];
    // "ESMTPSA": received over TLS (S) from an authenticated client (A).
    EXPECT_NE(message.find("with ESMTPSA"), std::string::npos) << message;
    EXPECT_NE(message.find("(Authenticated sender: jan.novak)"), std::string::npos) << message;
    EXPECT_NE(message.find("\n\nsent inside TLS\n.leading dot\n"), std::string::npos) << message;
    std::string log = postfix_.LogText();
    EXPECT_NE(log.find("sasl_method=PLAIN, sasl_username=jan.novak"), std::string::npos) << log;
    EXPECT_TRUE(PathExists(sent_ + "0000a1b2.zas"));
    EXPECT_FALSE(PathExists(queue_ + "0000a1b2.zas"));
}

}  // namespace
}  // namespace rztest
