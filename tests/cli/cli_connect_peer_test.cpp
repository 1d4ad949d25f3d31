// "rivezode config check --connect" against a real Dovecot and Postfix's
// smtp-sink: what each server offers, whether each login works (a right
// and a wrong password), and that nothing is fetched or sent (the mailbox
// keeps its message, the sink receives nothing, the queue keeps its
// letter).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "support/admin_post_office.h"
#include "support/dovecot_server.h"
#include "support/postfix_server.h"
#include "support/smtp_sink_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace {

using clitest::ProgramRun;
using clitest::WritePrivate;
using rztest::TempDir;

// The script gets the folder as $0 and the binary with its arguments as "$@", so no path or
// argument needs shell quoting. Directory and environment change only in the child process, and
// unsetting the two variables keeps the settings of whoever runs the tests out of the result.
// Because of exec the status is the program's own; if cd fails, the program is not started and the
// shell's failure status comes back.
ProgramRun RunIn(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> a = {"-c", "cd \"$0\" && unset RIVEZODE_CONF RIVEZODE_PASSWORD && exec \"$@\"", folder,
                                  RZ_CLI_BINARY};
    a.insert(a.end(), args.begin(), args.end());
    return clitest::RunProgram("/bin/sh", a);
}

// Each test gets its own pair of servers and its own folders. The settings list the failing
// account first, so a check that stopped at its refused login would never report the two items
// after it.
class ConfigConnectPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a
        // server that did not start. Both servers start first because their addresses go into the
        // settings text below.
        ASSERT_TRUE(pop3_.Start({{"shared", "pw-shared"}, {"petr", "pw-petr"}})) << pop3_.error();
        ASSERT_TRUE(smtp_.Start()) << smtp_.error();
        sys_ = root_ / "sys/";
        // An ASSERT inside the helper returns from the helper alone; this wrapper makes its
        // failure end SetUp as well.
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(sys_, {{"JNOVAK", "jan.novak"}}, -1, "abcdefgh"));
        // The line end is not part of the password: the login with this file is expected to be
        // accepted for "pw-shared".
        WritePrivate(etc_ / "shared.password", "pw-shared\n");
        // Differs from the "pw-petr" the server knows, so the refusal comes from the server and
        // not from a missing or unreadable file.
        WritePrivate(etc_ / "petr.password", "not-petrs-password\n");
        // The password files are named without a folder while the program runs in work_, so they
        // are found only when looked up beside the settings file. "delete = yes" sharpens the
        // later check: an ordinary fetch would remove the message from the mailbox. The sender has
        // no login, which is the third case reported.
        WritePrivate(etc_ / "rivezode.conf",
                     "[account broken]\n"
                     "system_folder = " + sys_ + "\n"
                     "user = PODLEADR\n"
                     "server = " + pop3_.address() + "\n"
                     "pop3_user = petr\n"
                     "password_file = petr.password\n"
                     "\n"
                     "[account shared]\n"
                     "system_folder = " + sys_ + "\n"
                     "user = PODLEADR\n"
                     "server = " + pop3_.address() + "\n"
                     "pop3_user = shared\n"
                     "password_file = shared.password\n"
                     "delete = yes\n"
                     "\n"
                     "[send jnovak]\n"
                     "system_folder = " + sys_ + "\n"
                     "user = JNOVAK\n"
                     "server = " + smtp_.address() + "\n");
        // Without a waiting message and a queued letter, "nothing was fetched or sent" would hold
        // even for a program that tried to do both.
        ASSERT_TRUE(pop3_.Deliver("shared", "From: a@example.net\nTo: jan.novak@example.org\n"
                                            "Subject: Stays\nMessage-ID: <1@example.net>\n\nKept.\n"));
        rztest::WriteFileBytes(work_ / "letter.txt", "Hello.\n");
        // The letter is queued by the program itself, and a status of 0 is required so that
        // ExpectStillQueued has something to find.
        ProgramRun queued = RunIn(work_.path(), {"queue", "add", "--system-folder", sys_, "--user", "JNOVAK", "--to",
                                                 "eva@example.net", "--subject", "Queued", "--text", work_ / "letter.txt"});
        ASSERT_EQ(queued.status, 0) << queued.err;
    }

    // With no names all items of the settings file are checked; given names follow --connect and
    // narrow the check to those items.
    ProgramRun Connect(const std::vector<std::string>& names) {
        std::vector<std::string> args = {"config", "check", "--config", etc_ / "rivezode.conf", "--connect"};
        args.insert(args.end(), names.begin(), names.end());
        return RunIn(work_.path(), args);
    }

    // Nothing was fetched, deleted or sent.
    void ExpectUntouched() {
        EXPECT_EQ(pop3_.Messages("shared").size(), 1u);
        EXPECT_TRUE(smtp_.Messages().empty());
        std::error_code ec;
        // A missing folder passes as well as an empty one, and is_empty is asked only when the
        // folder exists. The error_code forms keep a file system error from throwing; is_empty
        // then returns false, which fails the expectation.
        EXPECT_FALSE(std::filesystem::exists(sys_ + "po/JNOVAK/", ec) &&
                     !std::filesystem::is_empty(sys_ + "po/JNOVAK/", ec));
    }

    // The letter is still queued: a run sends it now.
    void ExpectStillQueued() {
        // This changes the state it checks: afterwards the sink holds a message, so
        // ExpectUntouched has to come before it. Naming only jnovak keeps the broken account from
        // turning the status into 77.
        ProgramRun run = RunIn(work_.path(), {"run", "--config", etc_ / "rivezode.conf", "jnovak"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("send jnovak: ok, sent 1"), std::string::npos) << run.out << run.err;
        // Waits instead of counting at once, since the sink may record the message slightly after
        // the client has finished.
        ASSERT_TRUE(smtp_.WaitForMessages(1, 10000));
    }

    rztest::DovecotServer pop3_;
    rztest::SmtpSinkServer smtp_;
    TempDir root_, etc_, work_;
    std::string sys_;
};

TEST_F(ConfigConnectPeer, EveryServerShowsItsOfferAndTheWrongPasswordFails) {
    ProgramRun run = Connect({});
    EXPECT_EQ(run.status, 77) << run.out << run.err;  // the refused login, as run gives it
    // Both streams are joined so that the password searches at the end cover whatever was printed.
    std::string all = run.out + run.err;
    // The offer of a server goes to stdout even when its login is refused; the refusal itself goes
    // to stderr.
    EXPECT_NE(run.out.find("account broken: POP3 server " + pop3_.address() + "\n"), std::string::npos) << run.out;
    // One string with its line ends fixes the order of the lines as well as their values.
    EXPECT_NE(run.out.find("  STLS: no\n  SASL mechanisms: PLAIN\n  PIPELINING: yes\n  TOP: yes\n  UIDL: yes\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("account broken: login: result 17 (POP3 session could not be opened: login refused)"),
              std::string::npos)
        << run.err;
    // Dovecot's reason, in the library's text beside the cause.
    size_t system = run.err.find("login refused); system: \"");
    EXPECT_NE(system, std::string::npos) << run.err;
    // The search starts at the position found above, so the words must follow the cause. Had that
    // search failed, starting at npos finds nothing and this fails too, without an exception.
    EXPECT_NE(run.err.find("Authentication failed", system), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("account shared: POP3 server"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  login as shared: accepted\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("send jnovak: SMTP server " + smtp_.address() + "\n"), std::string::npos) << run.out;
    // The AUTH mechanisms are listed although this sender has no login: the report shows what the
    // server offers, not what the settings use.
    EXPECT_NE(run.out.find("  STARTTLS: no\n  AUTH mechanisms: PLAIN LOGIN\n  PIPELINING: yes\n  SIZE: no\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  8BITMIME: yes\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  no login configured: the introduction was accepted\n"), std::string::npos) << run.out;
    // One failure, account broken, decides the exit status although shared and jnovak passed.
    EXPECT_NE(run.err.find("connect: 1 of 3 item(s) failed; exit status 77\n"), std::string::npos) << run.err;
    EXPECT_EQ(all.find("pw-shared"), std::string::npos);
    EXPECT_EQ(all.find("not-petrs-password"), std::string::npos);
    ExpectUntouched();
    ExpectStillQueued();
}

TEST_F(ConfigConnectPeer, NamedItemsOnlyAndAnUnknownName) {
    // Leaving out the broken account is what turns the status from 77 into 0.
    ProgramRun run = Connect({"shared", "jnovak"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("account broken"), std::string::npos) << run.out;
    // The count is that of the named items, 2, not of the 3 in the settings.
    EXPECT_NE(run.out.find("ok: every login of 2 item(s) was accepted; nothing was fetched or sent\n"),
              std::string::npos)
        << run.out;
    ExpectUntouched();

    ProgramRun unknown = Connect({"nosuch"});
    EXPECT_EQ(unknown.status, 64) << unknown.out << unknown.err;
    EXPECT_NE(unknown.err.find("names no account or sender 'nosuch'"), std::string::npos) << unknown.err;
    // Names without --connect stay refused.
    ProgramRun bare = RunIn(work_.path(), {"config", "check", "--config", etc_ / "rivezode.conf", "shared"});
    EXPECT_EQ(bare.status, 64) << bare.out << bare.err;
}

TEST_F(ConfigConnectPeer, AServerThatIsDownIsTemporary) {
    // The password file is the right one and port 1 on the loopback address is expected to have no
    // listener, so the failure belongs to the connection and not to the login.
    WritePrivate(etc_ / "down.conf", "[account down]\n"
                                     "system_folder = " + sys_ + "\n"
                                     "user = PODLEADR\n"
                                     "server = 127.0.0.1:1\n"
                                     "pop3_user = shared\n"
                                     "password_file = shared.password\n");
    ProgramRun run = RunIn(work_.path(), {"config", "check", "--config", etc_ / "down.conf", "--connect"});
    // A server that cannot be reached gives 75, apart from the 77 of a refused login, so a caller
    // can tell the two by the status alone.
    EXPECT_EQ(run.status, 75) << run.out << run.err;
    EXPECT_NE(run.err.find("account down: connect: result 15"), std::string::npos) << run.err;
}

// Postfix with STARTTLS (the test's own authority) and AUTH inside TLS only:
// the offer before and inside TLS, a sender whose password the server takes
// and one whose own password_file (over the server section's) it refuses.
class ConfigConnectPostfix : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certs_.Make()) << certs_.error();
        rztest::TestCertificates::Server server;
        ASSERT_TRUE(certs_.MakeServer("smtp", "IP:127.0.0.1", false, false, &server)) << certs_.error();
        rztest::PostfixServer::Options o;
        o.tlsCertFile = server.certFile;
        o.tlsKeyFile = server.keyFile;
        o.saslUsers = {{"jan.novak", "s3cret-Pw"}};
        // A Postfix that cannot be started skips the test instead of failing it; GTEST_SKIP also
        // returns from SetUp, so nothing below runs without a server.
        if (!postfix_.Start(o)) GTEST_SKIP() << postfix_.error();
        sys_ = root_ / "sys/";
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(sys_, {{"JNOVAK", "jan.novak"}}, -1, "abcdefgh"));
        // Used as the value of "server" and as the section's heading, which must be the same text
        // for the section to apply to both senders.
        std::string name = "starttls://" + postfix_.address();
        WritePrivate(etc_ / "smtp.password", "s3cret-Pw\n");
        WritePrivate(etc_ / "wrong.password", "not-the-Pw\n");
        // The sender "good" takes authority, user and password from the server section, which
        // stands last in the file. The sender "bad" replaces only the password and still needs the
        // other two from there.
        WritePrivate(etc_ / "rivezode.conf",
                     "[send good]\n"
                     "system_folder = " + sys_ + "\n"
                     "user = JNOVAK\n"
                     "server = " + name + "\n"
                     "\n"
                     "[send bad]\n"
                     "system_folder = " + sys_ + "\n"
                     "user = JNOVAK\n"
                     "server = " + name + "\n"
                     "password_file = wrong.password\n"
                     "\n"
                     "[" + name + "]\n"
                     "ca_file = " + certs_.caFile() + "\n"
                     "user = jan.novak\n"
                     "password_file = smtp.password\n");
    }

    rztest::TestCertificates certs_;
    rztest::PostfixServer postfix_;
    TempDir root_, etc_, work_;
    std::string sys_;
};

TEST_F(ConfigConnectPostfix, StartTlsOfferAndARightAndAWrongPassword) {
    ProgramRun run = RunIn(work_.path(), {"config", "check", "--config", etc_ / "rivezode.conf", "--connect"});
    EXPECT_EQ(run.status, 77) << run.out << run.err << postfix_.LogText();
    // The whole report of one sender is matched as a single block, so lines of the other sender
    // may not be mixed into it.
    EXPECT_NE(run.out.find("send good: SMTP server starttls://" + postfix_.address() + "\n  connected to " +
                           postfix_.address() + " (STARTTLS)\n  STARTTLS: yes\n"
                           "  AUTH mechanisms (inside TLS): PLAIN LOGIN\n"
                           "  AUTH mechanisms without TLS: none\n  PIPELINING: yes\n  SIZE: 10240000 bytes\n"
                           "  8BITMIME: yes\n  login as jan.novak: accepted\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("send bad: login: result 18"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("535"), std::string::npos) << run.err;  // Postfix's reason
    // The server section is not an item: two senders are counted, one of them failed.
    EXPECT_NE(run.err.find("connect: 1 of 2 item(s) failed; exit status 77\n"), std::string::npos) << run.err;
    std::string all = run.out + run.err;
    EXPECT_EQ(all.find("s3cret-Pw"), std::string::npos);
    EXPECT_EQ(all.find("not-the-Pw"), std::string::npos);
    EXPECT_TRUE(postfix_.Messages().empty());
}

}  // namespace
