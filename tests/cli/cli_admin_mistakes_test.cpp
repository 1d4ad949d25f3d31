// The command against an administrator's common mistakes, each refused
// before mail moves, with its text and exit status: a local user the post
// office does not know (receive commands 67, run and config check 78, no
// server contacted, no folder made for it); the results of run mapped
// onto sysexits while the receive commands keep the library's codes;
// list --json reporting the command's own failures as JSON; an empty
// settings file; access tested as the service user; a password file open
// to others; the drop-in's warning about /tmp; no core file once a
// password is held.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run_helpers.h"
#include "cli_user_helpers.h"
#include "support/post_office.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using rztest::Script;
using rztest::ScriptedServer;
using rztest::ScriptStep;
using rztest::TempDir;

// Runs the installed command as an administrator would, on a temporary post office, and checks
// exit status, messages and side effects for common mistakes. Settings and password files are
// written here with an explicit chmod, so their mode does not depend on the umask, and the program
// is started through Rz with a controlled environment. Scripted POP3 servers on the local host
// play the other side and count connections, which shows whether a mistake was caught before any
// network use. Most cases compare a receive command, which returns the library's own result code,
// or run, which returns a sysexits value.
void WritePrivate(const std::string& path, const std::string& text, mode_t mode = 0600) {
    rztest::WriteFileBytes(path, text);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// rivezode in folder (its log file lands there), environment assignments
// in front, without the test's RIVEZODE_CONF or RIVEZODE_PASSWORD.
ProgramRun Rz(const std::string& folder, const std::vector<std::string>& args,
              const std::string& environment = "") {
    // The shell takes folder as $0 and the command with its arguments as "$@", so these need no
    // quoting. The environment text becomes part of the script itself and has to be valid shell
    // words; empty leaves a plain env. Through exec the status seen by the test is the command's
    // own.
    std::vector<std::string> a = {
        "-c",
        "cd \"$0\" && unset RIVEZODE_CONF RIVEZODE_PASSWORD && exec env " + environment + " \"$@\"",
        folder, RZ_CLI_BINARY};
    a.insert(a.end(), args.begin(), args.end());
    return clitest::RunProgram("/bin/sh", a);
}

// Gives the name of the user running the test, without the line end. Passed to --as, it keeps
// config check from reporting the access problems of some other user.
std::string Me() {
    ProgramRun id = clitest::RunProgram("/usr/bin/id", {"-un"});
    return id.out.substr(0, id.out.find('\n'));
}

// A POP3 server that greets and refuses the password.
Script LoginRefused() {
    Script s = {ScriptStep::Send("+OK ready\r\n")};
    // A POP3 login is USER, then PASS: the name is accepted and the refusal comes at the password.
    rztest::Reply(&s, "+OK\r\n");
    rztest::Reply(&s, "-ERR wrong password\r\n");
    rztest::Reply(&s, "+OK bye\r\n");  // QUIT
    s.push_back(ScriptStep::Close());
    return s;
}

// Holds a post office with the single listed user JAN and a private password file. po_ is the
// system folder, etc_ holds the settings and passwords, and work_ is the current folder of the
// command, so its log file does not land among the files under test.
class AdminMistakes : public ::testing::Test {
protected:
    void SetUp() override {
        rztest::MakePostOffice(po_);
        clitest::ListLocalUsers(po_, {"JAN"});
        WritePrivate(etc_ / "jan.password", "very-secret-1\n");
    }
    // Returns the text of one settings section; several can be joined into one file. An empty
    // folder stands for the fixture's post office. The password file is named without a folder and
    // is found beside the settings file in etc_, not in work_, where the command runs.
    std::string Account(const std::string& name, const std::string& user,
                        const std::string& server, const std::string& folder = "") const {
        return "[account " + name + "]\nsystem_folder = " + (folder.empty() ? po_.path() : folder) +
               "\nuser = " + user + "\nserver = " + server +
               "\npop3_user = jan\npassword_file = jan.password\n";
    }
    // Builds the arguments for a receive command. process works on what is already in the post
    // office, so it gets no server options, and fetch is also told what to retrieve.
    std::vector<std::string> Receive(const std::string& command, const std::string& user,
                                     const std::string& server) const {
        std::vector<std::string> a = {command, "--system-folder", po_.path(), "--user", user};
        if (command != "process") a.insert(a.end(), {"--server", server, "--pop3-user", "jan"});
        if (command == "fetch") a.insert(a.end(), {"--retrieve", "all"});
        return a;
    }
    TempDir po_, etc_, work_;
};

// The first half tries names the post office does not know, the second half names it does. The
// known user at the end also proves that the server could be reached, so the count of 0 before it
// is not an accident.
TEST_F(AdminMistakes, AnUnknownLocalUserIsRefusedBeforeAnyConnection) {
    ScriptedServer server(LoginRefused(), 8);
    ASSERT_TRUE(server.ok());
    const std::string list = po_ / "kelt.acc";
    // says is a piece of text the error has to contain. The slash operator binds tighter than
    // plus, so the path under po_ is formed first and then joined to the words before it. The
    // names cover both letter cases, one that is too long and one that would climb out of the
    // folder; SNOSUCH has to be pointed at kelt.ses instead of kelt.acc.
    struct Case {
        const char* command;
        const char* user;
        std::string says;
    } cases[] = {
        {"receive", "NOSUCH", "has no user 'NOSUCH': its users are in " + list},
        {"receive", "nosuch", "has no user 'nosuch': its users are in " + list},
        {"receive", "SNOSUCH", "its users are in " + po_ / "kelt.ses (mailboxes)"},
        {"receive", "TOOLONGNAME", "has no user 'TOOLONGNAME'"},
        {"receive", "../JAN", "has no user '../JAN'"},
        {"fetch", "NOSUCH", "PODLEADR delivers by the messages' own addresses"},
        {"count", "NOSUCH", "rivezode po show " + po_.path()},
        {"list", "NOSUCH", "has no user 'NOSUCH'"},
        {"process", "NOSUCH", "has no user 'NOSUCH'"},
    };
    for (const Case& c : cases) {
        // The server address works and a password is given, so neither of them can be the reason
        // for the refusal.
        ProgramRun run = Rz(work_.path(), Receive(c.command, c.user, server.HostPort()),
                            "RIVEZODE_PASSWORD=p");
        EXPECT_EQ(run.status, 67) << c.command << " " << c.user << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find("rivezode " + std::string(c.command) + ": --user " + c.user + ": "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.command << "\n" << run.err;
    }
    EXPECT_EQ(server.Accepted(), 0) << "a server was contacted for an unknown user";
    // No queue was made for the names, so nothing can land where no
    // workstation reads.
    for (const char* folder : {"po/NOSUCH", "po/nosuch", "po/SNOSUCH", "po/TOOLONGNAME"})
        EXPECT_FALSE(rztest::PathExists(po_ / folder)) << folder;

    // What the post office knows, in any letter case, and the two keywords.
    for (const char* user : {"JAN", "jan", "PODLEADR", "nezaraze", "00000001"}) {
        // process needs no server, so status 0 here shows that the name alone was accepted.
        ProgramRun run = Rz(work_.path(), Receive("process", user, ""));
        EXPECT_EQ(run.status, 0) << user << "\n" << run.err;
    }
    ProgramRun known = Rz(work_.path(), Receive("receive", "jan", server.HostPort()),
                          "RIVEZODE_PASSWORD=p");
    EXPECT_EQ(known.status, 17) << known.err;  // on to the server, whose login fails
    EXPECT_EQ(server.Accepted(), 1);
}

// One account has a mistyped user and the other a good one whose login fails. The first must not
// stop the second, and both run and config check have to name the account at fault.
TEST_F(AdminMistakes, RunAndConfigCheckRefuseAnUnknownUserAndRunTheRest) {
    ScriptedServer server(LoginRefused(), 2);
    ASSERT_TRUE(server.ok());
    // The faulty account stands first, so the good one is reached only if run goes on after a
    // refusal.
    WritePrivate(etc_ / "rivezode.conf", Account("typo", "NOSUCH", server.HostPort()) +
                                             Account("good", "JAN", server.HostPort()));
    ProgramRun run = Rz(work_.path(), {"run", "--quiet", "--config", etc_ / "rivezode.conf"});
    EXPECT_EQ(run.status, 78) << run.out << run.err;
    EXPECT_NE(run.err.find("account typo: failed, exit status 78 (user NOSUCH: the post office of " +
                           po_.path() + " has no user 'NOSUCH': its users are in " + po_ / "kelt.acc"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("account good: failed, result 17"), std::string::npos) << run.err;
    // The good account's refused login alone would give 77; together with the unknown user the
    // result is 78.
    EXPECT_NE(run.err.find("run: 0 of 2 succeeded; exit status 78"), std::string::npos) << run.err;
    EXPECT_EQ(server.Accepted(), 1) << "only the good account reaches its server";
    EXPECT_FALSE(rztest::PathExists(po_ / "po/NOSUCH"));

    ProgramRun check = Rz(work_.path(), {"config", "check", "--as", Me(), "--config",
                                         etc_ / "rivezode.conf"});
    EXPECT_EQ(check.status, 78) << check.out << check.err;
    EXPECT_NE(check.err.find("problem: account typo: user NOSUCH: the post office of " + po_.path() +
                             " has no user 'NOSUCH'"),
              std::string::npos)
        << check.err;
    // The check prints problems by account, so the good one must not appear among the errors, and
    // no "ok" line may be printed while another account is wrong.
    EXPECT_EQ(check.err.find("account good:"), std::string::npos) << check.err;
    EXPECT_EQ(check.out.find("ok: "), std::string::npos) << check.out;

    // A broken kelt.emi: the check says so instead of "ok".
    TempDir broken;
    // The file exists but can't be read as a configuration, which is a different case from a
    // folder without one.
    WritePrivate(broken / "kelt.emi", "not a configuration");
    WritePrivate(etc_ / "rivezode.conf", Account("b", "JAN", server.HostPort(), broken.path()));
    check = Rz(work_.path(), {"config", "check", "--as", Me(), "--config", etc_ / "rivezode.conf"});
    EXPECT_EQ(check.status, 78) << check.out << check.err;
    EXPECT_NE(check.err.find("problem: account b: cannot read the post office's configuration "
                             "(kelt.emi) in " + broken.path()),
              std::string::npos)
        << check.err;
}

// Each server script is used twice, once by receive and once by run, to compare the library's
// result with the status run makes of it. Both end with the same failure, and run also has to
// print the original result number in its text.
TEST_F(AdminMistakes, RunMapsResultsOntoSysexitsAndReceiveKeepsTheResultCodes) {
    // Here the login succeeds and the first command after it is refused.
    Script listRefused = {ScriptStep::Send("+OK ready\r\n")};
    rztest::Reply(&listRefused, "+OK\r\n");
    rztest::Reply(&listRefused, "+OK logged in\r\n");
    rztest::Reply(&listRefused, "-ERR cannot list\r\n");
    rztest::Reply(&listRefused, "+OK bye\r\n");  // QUIT
    listRefused.push_back(ScriptStep::Close());
    // The server goes away after one line from the client, before the login can be completed.
    Script closes = {ScriptStep::Send("+OK ready\r\n"), ScriptStep::ReadLine(), ScriptStep::Close()};
    // An error in place of the greeting ends the session before any login. Like the lost
    // connection it maps onto 75, the status for trying again later, though the two results differ
    // (16 and 19).
    Script busy = {ScriptStep::Send("-ERR [IN-USE] mailbox busy\r\n"), ScriptStep::Close()};
    struct Case {
        const char* what;
        Script script;
        int result;  // the receive's exit status: the library's code
        int exit;    // run's
    } cases[] = {
        {"login refused", LoginRefused(), 17, 77},
        {"list refused", listRefused, 4, 76},
        {"connection lost during login", closes, 19, 75},
        {"server not ready", busy, 16, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script, 2);
        ASSERT_TRUE(server.ok());
        ProgramRun receive = Rz(work_.path(), Receive("receive", "JAN", server.HostPort()),
                                "RIVEZODE_PASSWORD=p");
        EXPECT_EQ(receive.status, c.result) << receive.err;
        // run takes the password from the file named in the section, while receive above got it
        // from the environment.
        WritePrivate(etc_ / "rivezode.conf", Account("a", "JAN", server.HostPort()));
        ProgramRun run = Rz(work_.path(), {"run", "--quiet", "--config", etc_ / "rivezode.conf"});
        EXPECT_EQ(run.status, c.exit) << run.err;
        EXPECT_NE(run.err.find("account a: failed, result " + std::to_string(c.result) + " ("),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("run: 0 of 1 succeeded; exit status " + std::to_string(c.exit)),
                  std::string::npos)
            << run.err;
    }
    // A system folder without a post office: the library's 2, run's 78.
    TempDir empty;
    WritePrivate(etc_ / "rivezode.conf", Account("a", "JAN", "127.0.0.1:9", empty.path()));
    ProgramRun run = Rz(work_.path(), {"run", "--quiet", "--config", etc_ / "rivezode.conf"});
    EXPECT_EQ(run.status, 78) << run.err;
    EXPECT_NE(run.err.find("account a: failed, result 2 (the configuration could not be read)"),
              std::string::npos)
        << run.err;

    // The help texts say the same.
    ProgramRun help = Rz(work_.path(), {"run", "--help"});
    // The help has to list the statuses that the runs above return, so a change to the mapping
    // needs a change to the text too.
    for (const char* line : {"  75   try again later", "  77   the login was refused",
                             "  68   the server's host name is not known", "  78   the configuration"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
    help = Rz(work_.path(), {"receive", "--help"});
    for (const char* line : {"7 login refused", "  67   the post office has no such local user",
                             "  2    the post office's configuration"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
}

// A program reading the JSON output must be able to parse it even when the command fails before
// reaching a server. Each case checks the exit status, then lets Python parse standard output and
// compares the result and error fields.
TEST_F(AdminMistakes, ListJsonReportsTheCommandsOwnFailuresAsJson) {
    TempDir io;
    // Readable by everyone, so the file is refused and the command is left without a password.
    WritePrivate(io / "open.password", "p\n", 0644);
    std::vector<std::string> account = {"list", "--json", "--server", "127.0.0.1:9", "--pop3-user", "u"};
    // Works on a copy, so the common arguments stay the same for each case.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = account;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    struct Case {
        std::vector<std::string> args;
        std::string environment;
        int status;
        std::string says;
    } cases[] = {
        {with({"--bogus"}), "", 64, "bad or missing option"},
        {with({"--size-limit", "x"}), "", 64, "bad or missing option"},
        {with({}), "", 66, "no password could be had"},
        {with({"--password-file", io / "open.password"}), "", 66, "no password could be had"},
        {with({"--system-folder", po_.path(), "--user", "NOSUCH"}), "RIVEZODE_PASSWORD=p", 67,
         "--user NOSUCH: the post office of " + po_.path() + " has no user 'NOSUCH'"},
    };
    for (const Case& c : cases) {
        ProgramRun run = Rz(work_.path(), c.args, c.environment);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        ProgramRun parsed = clitest::RunPython(
            "import json, sys\nd = json.load(sys.stdin)\nprint(d['result'])\nprint(d['error'])\n",
            run.out);
        EXPECT_EQ(parsed.status, 0) << "not JSON: " << run.out;
        // Searching backwards from position 0 tests for a prefix: the output has to begin with the
        // status, a line end and the expected text. The status is thus checked both as exit status
        // and inside the JSON.
        EXPECT_EQ(parsed.out.rfind(std::to_string(c.status) + "\n" + c.says, 0), 0u) << run.out;
    }
}

// An empty file and one with nothing but comments, in both comment styles, must fail alike.
// Otherwise a run with no accounts could pass for a success.
TEST_F(AdminMistakes, ASettingsFileWithoutASectionIsAnError) {
    for (const char* text : {"", "# nothing here yet\n\n; nor here\n"}) {
        WritePrivate(etc_ / "rivezode.conf", text);
        for (const char* command : {"run", "config"}) {
            std::vector<std::string> args = {command};
            // run takes --config directly, while config needs its subcommand first.
            if (std::string(command) == "config") args.push_back("check");
            args.insert(args.end(), {"--config", etc_ / "rivezode.conf"});
            ProgramRun run = Rz(work_.path(), args);
            EXPECT_EQ(run.status, 78) << command << "\n" << run.out << run.err;
            EXPECT_NE(run.err.find(etc_ / "rivezode.conf: holds no section"), std::string::npos)
                << run.err;
            EXPECT_EQ(run.out.find("ok"), std::string::npos) << run.out;
        }
    }
}

// An unknown --as name is tested by any user. The rest needs root, because it changes owners and
// tests access as nobody: first with files owned by root, then with the same files given to the
// service user.
TEST_F(AdminMistakes, ConfigCheckTestsAccessAsTheServiceUser) {
    WritePrivate(etc_ / "rivezode.conf", Account("a", "JAN", "127.0.0.1:9"));
    ProgramRun unknown = Rz(work_.path(), {"config", "check", "--as", "no-such-user-rz", "--config",
                                etc_ / "rivezode.conf"});
    EXPECT_EQ(unknown.status, 64) << unknown.err;
    EXPECT_NE(unknown.err.find("--as no-such-user-rz: no such user"), std::string::npos) << unknown.err;
    // The skip leaves the test here, after the part that needs no privileges has been checked.
    if (geteuid() != 0) GTEST_SKIP() << "only root can test as another user";
    // The chown calls below use the number 65534, so the name nobody has to stand for exactly that
    // user.
    if (clitest::RunProgram("/usr/bin/id", {"-u", "nobody"}).out != "65534\n")
        GTEST_SKIP() << "no user nobody (65534)";

    // Everything made by root: fine for root, not for the service.
    for (const TempDir* d : {&po_, &etc_}) ASSERT_EQ(chmod(d->path().c_str(), 0755), 0);
    ProgramRun root = Rz(work_.path(), {"config", "check", "--as", "root", "--config",
                                        etc_ / "rivezode.conf"});
    EXPECT_EQ(root.status, 0) << root.out << root.err;
    ProgramRun check = Rz(work_.path(), {"config", "check", "--as", "nobody", "--config",
                                         etc_ / "rivezode.conf"});
    EXPECT_EQ(check.status, 77) << check.out << check.err;
    EXPECT_NE(check.out.find("access checked as nobody"), std::string::npos) << check.out;
    // The messages name the folder without the closing slash of path(), so the last character is
    // dropped.
    std::string po = po_.path().substr(0, po_.path().size() - 1);
    // Four separate problems are expected from one check: it has to go on after the first, so that
    // an administrator sees them together.
    for (std::string want :
         {"problem: the service user nobody cannot read the settings file " + etc_ / "rivezode.conf" +
              " (owner root:",
          "problem: account a: the service user nobody cannot write the post office folder " + po +
              " (owner root:",
          "problem: account a: the service user nobody cannot write the post office folder " +
              po_ / "po",
          "problem: account a: the service user nobody cannot read the password file " +
              etc_ / "jan.password"})
        EXPECT_NE(check.err.find(want), std::string::npos) << want << "\n" << check.err;

    // Given to the service user, the same settings pass.
    for (const TempDir* d : {&po_, &etc_}) {
        std::error_code ec;
        // The owner changes and the modes stay, so files with mode 0600 become readable by the
        // service user.
        for (const auto& e : std::filesystem::recursive_directory_iterator(d->path(), ec))
            ASSERT_EQ(chown(e.path().c_str(), 65534, 65534), 0) << e.path();
        ASSERT_EQ(chown(d->path().c_str(), 65534, 65534), 0);
    }
    check = Rz(work_.path(), {"config", "check", "--as", "nobody", "--config", etc_ / "rivezode.conf"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Refused modes give 66 before any connection, while an accepted file takes the command on to the
// server, whose refused login gives 17.
TEST_F(AdminMistakes, ReceiveRefusesAPasswordFileOthersCanRead) {
    ScriptedServer server(LoginRefused());
    ASSERT_TRUE(server.ok());
    struct Case {
        mode_t mode;
        // 0640 opens the file to the group alone and 0604 to others alone, so either read bit has
        // to be enough for a refusal.
        int status;
    } cases[] = {{0644, 66}, {0640, 66}, {0604, 66}, {0600, 17}, {0400, 17}};
    for (const Case& c : cases) {
        WritePrivate(etc_ / "pw", "s3cr3t\n", c.mode);
        std::vector<std::string> args = Receive("receive", "JAN", server.HostPort());
        args.insert(args.end(), {"--password-file", etc_ / "pw"});
        ProgramRun run = Rz(work_.path(), args);
        // The mode is printed in octal, as it is given to chmod.
        EXPECT_EQ(run.status, c.status) << std::oct << c.mode << "\n" << run.err;
        if (c.status == 66)
            EXPECT_NE(run.err.find("password file " + etc_ / "pw" + " is refused"), std::string::npos)
                << run.err;
        // The password itself must not appear in the output, whether the file was refused or used.
        EXPECT_EQ((run.out + run.err).find("s3cr3t"), std::string::npos);
        if (c.status != 66) break;  // one server connection is enough
    }
    // The single connection belongs to the accepted mode; the refused ones did not reach the
    // server.
    EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(AdminMistakes, TheDropinWarnsAboutAPostOfficeUnderTmp) {
    // The drop-in's folders of a post office under /tmp (PrivateTmp=yes
    // gives the service a /tmp of its own).
    const char* saved = std::getenv("TMPDIR");
    // The value is copied, because the pointer from getenv may no longer hold it once setenv has
    // changed the variable.
    std::string keep = saved != nullptr ? saved : "";
    // Set before tmp is created and restored right after, so this one folder lies under /tmp and
    // later ones go where the environment says.
    setenv("TMPDIR", "/tmp", 1);
    TempDir tmp;
    if (saved != nullptr) setenv("TMPDIR", keep.c_str(), 1);
    else unsetenv("TMPDIR");
    rztest::MakePostOffice(tmp);
    clitest::ListLocalUsers(tmp, {"JAN"});
    WritePrivate(etc_ / "rivezode.conf", Account("t", "JAN", "127.0.0.1:9", tmp.path()));
    ProgramRun dropin = Rz(work_.path(), {"config", "check", "--systemd-dropin", "--config",
                                          etc_ / "rivezode.conf"});
    EXPECT_EQ(dropin.status, 0) << dropin.err;
    // The drop-in writes the folder without its closing slash.
    std::string folder = tmp.path().substr(0, tmp.path().size() - 1);
    EXPECT_NE(dropin.out.find("ReadWritePaths=" + folder + "\n"), std::string::npos) << dropin.out;
    std::string warning = "rivezode config: warning: " + folder +
                          " is under /tmp, which rivezode.service does not see";
    EXPECT_NE(dropin.err.find(warning), std::string::npos) << dropin.err;
    // One warning for the post office, not one per folder inside it.
    EXPECT_EQ(dropin.err.find("warning", dropin.err.find(warning) + warning.size()), std::string::npos)
        << dropin.err;

    // Elsewhere no warning.
    WritePrivate(etc_ / "rivezode.conf", Account("t", "JAN", "127.0.0.1:9"));
    dropin = Rz(work_.path(), {"config", "check", "--systemd-dropin", "--config", etc_ / "rivezode.conf"});
    EXPECT_EQ(dropin.status, 0) << dropin.err;
    // The fixture's own folder may itself lie under one of the temporary folders, and then a
    // warning can be right, so the check is left out.
    if (po_.path().rfind("/tmp/", 0) != 0 && po_.path().rfind("/var/tmp/", 0) != 0)
        EXPECT_EQ(dropin.err.find("warning"), std::string::npos) << dropin.err;
}

// Starts the command with core files allowed, waits until it has begun its login, and reads its
// limits from outside while it is held there.
TEST_F(AdminMistakes, NoCoreFileOnceAPasswordIsHeld) {
    rlimit core = {};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    // With a hard limit of 0 the child would show 0 from the start, and the test would prove
    // nothing.
    if (core.rlim_max == 0) GTEST_SKIP() << "core files are off for this test already";
    // The server greets and then keeps silent: the command waits, holding
    // the password, while its limits are read.
    ScriptedServer server({ScriptStep::Send("+OK ready\r\n"), ScriptStep::ReadLine()});
    ASSERT_TRUE(server.ok());
    // The command is started by hand because its process id is needed while it runs; Rz returns
    // only after the command has ended.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The soft limit is raised to the hard one, so a 0 read later can come only from the
        // command itself.
        rlimit open = {core.rlim_max, core.rlim_max};
        setrlimit(RLIMIT_CORE, &open);
        if (chdir(work_.path().c_str()) != 0) _exit(126);
        setenv("RIVEZODE_PASSWORD", "p", 1);
        execl(RZ_CLI_BINARY, RZ_CLI_BINARY, "receive", "--quiet", "--system-folder",
              po_.path().c_str(), "--user", "JAN", "--server", server.HostPort().c_str(),
              "--pop3-user", "u", nullptr);
        // Reached only if execl fails. _exit ends the child without running the parent's cleanup,
        // such as exit handlers, a second time.
        _exit(127);
    }
    // Waits at most 600 * 20 ms, about 12 seconds, for the USER line, which shows that the login
    // has begun.
    for (int i = 0; i < 600 && server.Received().find("USER u") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The limits file exists only while the process does, so it is read before the kill.
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line, coreLine;
    while (std::getline(limits, line))
        if (line.rfind("Max core file size", 0) == 0) coreLine = line;
    // The server stays silent, so the command is ended by force, and waitpid then collects it.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Asserted after the kill, so a failure here does not leave the command running.
    ASSERT_NE(server.Received().find("USER u"), std::string::npos) << "the command did not log in";
    // The line shows the soft and hard limits as columns set apart by blanks. A lone 0 between
    // blanks matches, while "unlimited" or a number such as 1024 does not.
    EXPECT_NE(coreLine.find(" 0 "), std::string::npos) << coreLine;
}

}  // namespace
