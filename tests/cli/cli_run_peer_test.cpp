// "rivezode run" against a real Dovecot and Postfix's smtp-sink: two POP3
// accounts and one sender from one settings file, the first account with a
// wrong password.  The others still run (the good account's mail lands in
// the post office and leaves the server, the sender's queue reaches the
// sink), each gets its summary line, and the exit status is the failing
// account's (its refused login: 77).  Under systemd (JOURNAL_STREAM, stderr a pipe)
// every line goes to stderr with its syslog priority and no progress bar.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "support/admin_post_office.h"
#include "support/dovecot_server.h"
#include "support/smtp_sink_server.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using clitest::WritePrivate;
using rztest::TempDir;
namespace fs = std::filesystem;

size_t Copies(const std::string& folder) {
    if (!fs::exists(folder)) return 0;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".zas") ++n;
    return n;
}

// rivezode in folder (its log file lands there) with environment
// assignments in front, e.g. "JOURNAL_STREAM=8:4242".
ProgramRun RunIn(const std::string& folder, const std::string& environment,
                 const std::vector<std::string>& args) {
    std::vector<std::string> a = {
        "-c", "cd \"$0\" && unset RIVEZODE_CONF RIVEZODE_PASSWORD && exec env " + environment + " \"$@\"",
        folder, RZ_CLI_BINARY};
    a.insert(a.end(), args.begin(), args.end());
    return clitest::RunProgram("/bin/sh", a);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class RunPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pop3_.Start({{"shared", "pw-shared"}, {"petr", "pw-petr"}})) << pop3_.error();
        ASSERT_TRUE(smtp_.Start()) << smtp_.error();
        sys_ = root_ / "sys/";
        ASSERT_NO_FATAL_FAILURE(rztest::CreateAdminPostOffice(sys_, {{"JNOVAK", "jan.novak"}}, -1, "abcdefgh"));

        WritePrivate(etc_ / "shared.password", "pw-shared\n");
        WritePrivate(etc_ / "petr.password", "not-petrs-password\n");
        WritePrivate(etc_ / "rivezode.conf",
                     "# the failing account comes first\n"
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
    }

    ProgramRun Queue(const std::string& subject) {
        rztest::WriteFileBytes(work_ / "letter.txt", "Hello.\n");
        return RunIn(work_.path(), "", {"queue", "add", "--system-folder", sys_, "--user", "JNOVAK",
                                        "--to", "eva@example.net", "--subject", subject, "--text",
                                        work_ / "letter.txt"});
    }

    rztest::DovecotServer pop3_;
    rztest::SmtpSinkServer smtp_;
    TempDir root_, etc_, work_;
    std::string sys_;
};

TEST_F(RunPeer, AFailingAccountDoesNotStopTheOthers) {
    ASSERT_TRUE(pop3_.Deliver("shared", "From: a@example.net\nTo: jan.novak@example.org\n"
                                        "Subject: One\nMessage-ID: <1@example.net>\n\nFirst.\n"));
    ASSERT_TRUE(pop3_.Deliver("shared", "From: a@example.net\nTo: jan.novak@example.org\n"
                                        "Subject: Two\nMessage-ID: <2@example.net>\n\nSecond.\n"));
    ASSERT_TRUE(pop3_.Deliver("petr", "From: b@example.net\nTo: jan.novak@example.org\n"
                                      "Subject: Kept\nMessage-ID: <3@example.net>\n\nStays.\n"));
    ProgramRun queued = Queue("Outgoing");
    ASSERT_EQ(queued.status, 0) << queued.err;

    ProgramRun run = RunIn(work_.path(), "", {"run", "--config", etc_ / "rivezode.conf"});
    EXPECT_EQ(run.status, 77) << run.out << run.err << pop3_.LogText();  // a refused login
    EXPECT_NE(run.err.find("account broken: failed, result 17 (POP3 session could not be "
                           "opened: login refused); "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("account shared: ok, retrieved 2, delivered 2, left in the queue 0, "
                           "set aside 0; not retrieved: 0 message(s), 0 bytes\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("send jnovak: ok, sent 1, kept 0, set aside 0\n"), std::string::npos)
        << run.out << run.err;
    EXPECT_NE(run.err.find("run: 2 of 3 succeeded; exit status 77\n"), std::string::npos)
        << run.err;
    // The summaries come in the file's order: accounts, then senders.
    EXPECT_LT(run.out.find("account shared:"), run.out.find("send jnovak:"));
    EXPECT_EQ((run.out + run.err).find("pw-shared"), std::string::npos);
    EXPECT_EQ((run.out + run.err).find("not-petrs-password"), std::string::npos);

    // The good account's mail is in the post office and off the server; the
    // failing account's stays there; the queue reached the SMTP server.
    EXPECT_EQ(Copies(sys_ + "po/JNOVAK/"), 2u);
    EXPECT_TRUE(pop3_.Messages("shared").empty());
    EXPECT_EQ(pop3_.Messages("petr").size(), 1u);
    ASSERT_TRUE(smtp_.WaitForMessages(1, 10000));
    std::vector<rztest::SinkMessage> sent = smtp_.Messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mailFrom, "<jan.novak@example.org>");
    EXPECT_EQ(sent[0].rcptTo, std::vector<std::string>{"<eva@example.net>"});
}

TEST_F(RunPeer, UnderSystemdEveryLineCarriesItsPriority) {
    ASSERT_TRUE(pop3_.Deliver("shared", "From: a@example.net\nTo: jan.novak@example.org\n"
                                        "Subject: One\nMessage-ID: <1@example.net>\n\nFirst.\n"));
    ASSERT_EQ(Queue("Journal").status, 0);
    ProgramRun run =
        RunIn(work_.path(), "JOURNAL_STREAM=8:4242", {"run", "--config", etc_ / "rivezode.conf"});
    EXPECT_EQ(run.status, 77) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "a progress bar for the journal";
    std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    size_t status = 0;
    for (const std::string& line : lines) {
        ASSERT_GE(line.size(), 3u) << run.err;
        EXPECT_TRUE(line.rfind("<3>", 0) == 0 || line.rfind("<4>", 0) == 0 ||
                    line.rfind("<6>", 0) == 0 || line.rfind("<7>", 0) == 0)
            << line;
        if (line.rfind("<7>", 0) == 0) ++status;
    }
    EXPECT_GT(status, 0u) << "the library's status texts, at priority 7\n" << run.err;
    for (const char* want : {"<3>account broken: failed, result 17", "<6>account shared: ok",
                             "<6>send jnovak: ok", "<3>run: 2 of 3 succeeded; exit status 77"}) {
        bool found = false;
        for (const std::string& line : lines) found = found || line.rfind(want, 0) == 0;
        EXPECT_TRUE(found) << want << "\n" << run.err;
    }
    EXPECT_TRUE(pop3_.Messages("shared").empty());
    EXPECT_TRUE(smtp_.WaitForMessages(1, 10000));
}

TEST_F(RunPeer, NamedItemsOnly) {
    ASSERT_TRUE(pop3_.Deliver("shared", "From: a@example.net\nTo: jan.novak@example.org\n"
                                        "Subject: One\nMessage-ID: <1@example.net>\n\nFirst.\n"));
    ASSERT_EQ(Queue("Not yet").status, 0);
    ProgramRun run =
        RunIn(work_.path(), "", {"run", "--quiet", "--config", etc_ / "rivezode.conf", "shared"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "account shared: ok, retrieved 1, delivered 1, left in the queue 0, "
                       "set aside 0; not retrieved: 0 message(s), 0 bytes\n"
                       "run: 1 of 1 succeeded\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(pop3_.Messages("shared").empty());
    EXPECT_TRUE(smtp_.Messages().empty());  // the sender was not named
}

}  // namespace

namespace {

// The secrets of run's accounts from their other sources: a password
// command (with AUTH PLAIN, allowed without TLS for this LAN server), a
// systemd credential, and a command that hangs past command_timeout (the
// account fails with 75, the others go on); no secret in the output.
TEST_F(RunPeer, SecretsFromACommandACredentialAndACommandThatHangs) {
    ASSERT_TRUE(pop3_.Deliver("shared", "From: a@example.net\nTo: jan.novak@example.org\n"
                                        "Subject: One\nMessage-ID: <c1@example.net>\n\nFirst.\n"));
    ASSERT_TRUE(pop3_.Deliver("petr", "From: b@example.net\nTo: jan.novak@example.org\n"
                                      "Subject: Two\nMessage-ID: <c2@example.net>\n\nSecond.\n"));
    TempDir credentials;
    WritePrivate(credentials / "pop3-petr", "pw-petr\n");
    std::string head = "system_folder = " + sys_ + "\nuser = PODLEADR\nserver = " + pop3_.address() + "\n";
    WritePrivate(etc_ / "rivezode.conf",
                 "[account hangs]\n" + head + "pop3_user = petr\npassword_command = sleep 30\ncommand_timeout = 1\n"
                 "\n[account shared]\n" + head +
                     "pop3_user = shared\nauth = plain\nallow_plain_auth = yes\n"
                     "password_command = printf 'pw-shared\\nnot this line\\n'\ndelete = yes\n"
                     "\n[account petr]\n" + head +
                     "pop3_user = petr\npassword_credential = pop3-petr\ndelete = yes\n");
    ProgramRun run = RunIn(work_.path(), "CREDENTIALS_DIRECTORY=" + credentials.path(),
                           {"run", "--config", etc_ / "rivezode.conf"});
    EXPECT_EQ(run.status, 75) << run.out << run.err;
    EXPECT_NE(run.err.find("account hangs: failed, exit status 75 ([account hangs]: password_command did not end "
                           "within 1 s (command_timeout) and was stopped)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("account shared: ok, retrieved 1"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("account petr: ok, retrieved 1"), std::string::npos) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("pw-"), std::string::npos);
    EXPECT_TRUE(pop3_.Messages("shared").empty());
    EXPECT_TRUE(pop3_.Messages("petr").empty());
    std::string log = pop3_.LogText();
    EXPECT_NE(log.find("Login: user=<shared>, method=PLAIN"), std::string::npos) << log;

    // The drop-in names the credential the service needs, once.
    ProgramRun dropin = RunIn(work_.path(), "", {"config", "check", "--systemd-dropin", "--config", etc_ / "rivezode.conf"});
    EXPECT_EQ(dropin.status, 0) << dropin.err;
    size_t at = dropin.out.find("\nLoadCredential=pop3-petr:FILE\n");
    EXPECT_NE(at, std::string::npos) << dropin.out;
    EXPECT_EQ(dropin.out.find("LoadCredential=pop3-petr", at + 2), std::string::npos) << dropin.out;

    // While a secret is held the process can write no core file, and its
    // command line names no secret: the password command (a child of run)
    // inherits the core limit and reads its parent's command line.
    WritePrivate(etc_ / "rivezode.conf",
                 "[account shared]\n" + head + "pop3_user = shared\nauth = plain\nallow_plain_auth = yes\n"
                 "password_command = ulimit -c > '" + work_ / "core-limit" + "'; tr '\\0' ' ' < /proc/$PPID/cmdline > '" +
                     work_ / "parent-cmdline" + "'; echo pw-shared\n");
    // (run starts with core files allowed as far as the machine lets it)
    run = clitest::RunProgram("/bin/sh", {"-c",
                                          "cd \"$0\" && unset RIVEZODE_CONF RIVEZODE_PASSWORD && "
                                          "ulimit -S -c \"$(ulimit -H -c)\" && exec \"$@\"",
                                          work_.path(), RZ_CLI_BINARY, "run", "--config", etc_ / "rivezode.conf"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(rztest::ReadFileBytes(work_ / "core-limit"), "0\n");
    std::string parent = rztest::ReadFileBytes(work_ / "parent-cmdline");
    EXPECT_NE(parent.find("run --config"), std::string::npos) << parent;
    EXPECT_EQ(parent.find("pw-"), std::string::npos) << parent;
}

}  // namespace
