// Tests of the rivezode command over the entry points: exit status is the
// entry point's result code, status texts come out as UTF-8, option and
// password problems are refused before the library is called, no password
// is ever echoed, and list --json reports a failure as JSON.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli_user_helpers.h"
#include "rivezode.h"
#include "support/post_office.h"
#include "support/scripted_server.h"

namespace {

using rztest::TempDir;

// What one command line gave. A status of -1 means that the shell could not be started or did not
// exit normally; it cannot be mistaken for an exit status, which lies between 0 and 255.
struct CliRun {
    int status;
    std::string out;  // stdout and stderr together
};

// Runs the command line through the shell with stdin from /dev/null (so no
// password prompt can appear); stderr joins stdout unless errors is false.
CliRun Rivezode(const std::string& arguments, const std::string& environment = "",
                bool errors = true) {
    // environment is pasted in front of the program, so it can be an assignment such as
    // RIVEZODE_PASSWORD=p or a command prefix such as "env -u RIVEZODE_PASSWORD". The shell splits
    // arguments, so callers must quote values that are empty or contain spaces.
    std::string command = environment + " " RZ_CLI_BINARY " " + arguments + " </dev/null " +
                          (errors ? "2>&1" : "2>/dev/null");
    CliRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    // Called only after reading to the end of the output: waiting earlier could leave the program
    // blocked on a full pipe.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(CliTest, ProcessExitsWithResultAndPrintsUtf8) {
    TempDir root, empty;
    rztest::MakePostOffice(root);
    clitest::ListLocalUsers(root, {"JAN"});
    CliRun ok = Rivezode("process --system-folder " + root.path() + " --user JAN");
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("Zpracovávám došlé zásilky..."), std::string::npos) << ok.out;

    CliRun quiet = Rivezode("process --quiet --system-folder " + root.path() + " --user JAN");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");

    // An empty folder stands in for a system folder with no post office; result 2 comes through as
    // the exit status unchanged.
    CliRun missing = Rivezode("process --system-folder " + empty.path() + " --user JAN");
    EXPECT_EQ(missing.status, 2) << missing.out;
}

// Separates usage errors (64) from a password that cannot be had (66). Cases with a bad option and
// no password expect 64, so the options are checked before a password is looked for.
TEST(CliTest, RefusesBadOptionsAndMissingPasswords) {
    TempDir root;
    rztest::MakePostOffice(root);
    clitest::ListLocalUsers(root, {"JAN"});
    // Nothing is expected to listen on port 9. A case that got past the checks would end with the
    // connection failure, 15, and so could not pass as 64 or 66.
    std::string account = "--system-folder " + root.path() +
                          " --user JAN --server 127.0.0.1:9 --pop3-user u";
    struct Case {
        std::string arguments, environment;
        int status;
    } cases[] = {
        {"process --user JAN", "", 64},                        // no system folder
        {"receive " + account + " --password secret", "", 64},  // never from the command line
        {"receive " + account + " --server host:0", "", 64},   // port out of range
        {"receive " + account + " --size-limit x", "", 64},
        {"receive " + account, "env -u RIVEZODE_PASSWORD", 66},  // no terminal to ask on
        {"receive " + account + " --password-file " + root.path() + "none", "", 66},
        {"fetch " + account, "RIVEZODE_PASSWORD=p", 64},  // neither --retrieve nor --delete
        {"fetch " + account + " --delete", "RIVEZODE_PASSWORD=p", 64},  // a LIST is needed
        {"fetch " + account + " --delete --retrieve 1", "RIVEZODE_PASSWORD=p", 64},
        {"receive " + account + " --delete 1", "RIVEZODE_PASSWORD=p", 64},  // a flag there
        {"receive " + account + " --retrieve 1", "RIVEZODE_PASSWORD=p", 64},
        {"count " + account + " --json", "RIVEZODE_PASSWORD=p", 64},
        {"nosuchcommand", "", 64},
    };
    for (const auto& c : cases) {
        CliRun run = Rivezode(c.arguments, c.environment);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.out;
    }
}

TEST(CliTest, MessageListsOfFetch) {
    TempDir root;
    rztest::MakePostOffice(root);
    clitest::ListLocalUsers(root, {"JAN"});
    // Ends in a space because the list options are appended to it.
    std::string fetch = "fetch --system-folder " + root.path() +
                        " --user JAN --server 127.0.0.1:9 --pop3-user u ";
    // Lists that are refused before anything is contacted.
    for (const char* bad : {"0", "x", "1,x", "5-2", "1,,2", "1-", "-3", "2-3-4", "1, 2", "+1",
                            "all,1", "ALL", "", "99999999999"}) {
        // The quotes carry "1, 2" and the empty list to the program as one argument each.
        CliRun run = Rivezode(fetch + "--delete '" + bad + "'", "RIVEZODE_PASSWORD=p");
        EXPECT_EQ(run.status, 64) << "'" << bad << "'\n" << run.out;
        // The same lists joined with "=", where a value like "-3" cannot be taken for another
        // option.
        run = Rivezode(fetch + "--retrieve='" + bad + "'", "RIVEZODE_PASSWORD=p");
        EXPECT_EQ(run.status, 64) << "'" << bad << "'\n" << run.out;
    }
    // Good lists get as far as the server (nothing listens on port 9: 15).
    for (const char* good : {"1", "1,3,7", "2-5", "3-3", "all", "1-2,4,6-9"}) {
        CliRun run = Rivezode(fetch + "--erase " + good, "RIVEZODE_PASSWORD=p");
        // The connection failure is the proof that the list was accepted, since a refused one ends
        // with 64. "3-3" is a valid range of one message, while the descending "5-2" is refused
        // above.
        EXPECT_EQ(run.status, RIVEZODE_SESSION_BASE + RIVEZODE_SESSION_CONNECT_FAILED)
            << good << "\n" << run.out;
    }
}

TEST(CliTest, PasswordsAreNeverEchoed) {
    TempDir root;
    rztest::MakePostOffice(root);
    clitest::ListLocalUsers(root, {"JAN"});
    std::string account = "--system-folder " + root.path() +
                          " --user JAN --server 127.0.0.1:9 --pop3-user u";
    // Two spellings of an option that does not exist, a misspelt one and a stray word: the error
    // must not quote the secret in any of them. stderr is joined to the output, so the search
    // covers the error text.
    for (const char* option : {"--password=s3cr3t", "--password s3cr3t", "--pasword=s3cr3t", "s3cr3t"}) {
        CliRun run = Rivezode("receive " + account + " " + option);
        EXPECT_EQ(run.status, 64) << option;
        EXPECT_EQ(run.out.find("s3cr3t"), std::string::npos) << run.out;
    }
    // A CRLF line end and a further line must not make the file unusable; reaching the connection
    // failure below shows that it was accepted.
    rztest::WriteFileBytes(root / "pw", "s3cr3t\r\nsecond line\n");
    ASSERT_EQ(chmod((root / "pw").c_str(), 0600), 0);  // a password file others can read is refused
    CliRun run = Rivezode("receive " + account + " --password-file " + root.path() + "pw");
    EXPECT_EQ(run.status, RIVEZODE_SESSION_BASE + RIVEZODE_SESSION_CONNECT_FAILED) << run.out;
    EXPECT_EQ(run.out.find("s3cr3t"), std::string::npos) << run.out;
}

// Reads from a pseudo-terminal's master until text has appeared or the
// terminal is closed (bounded); what was read.
std::string ReadTerminal(int master, const std::string& text) {
    // Everything read is kept and searched as a whole, because the text may arrive split over
    // several reads.
    std::string seen;
    // 200 rounds of at most 100 ms each bound the wait to about 20 seconds. An empty text never
    // counts as found, so such a call reads until the terminal closes.
    for (int rounds = 0; rounds < 200 && (text.empty() || seen.find(text) == std::string::npos);
         ++rounds) {
        pollfd fd = {master, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        char buffer[1024];
        ssize_t n = read(master, buffer, sizeof buffer);
        // On Linux, reading the master fails with EIO once the other side is closed, so an error
        // here is the normal end of the output.
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return seen;
}

// Needs a real terminal, since the prompt does not appear with stdin from /dev/null. Each round
// waits for the prompt, checks that echo is off, types, collects the exit and checks that echo is
// back on.
TEST(CliTest, PasswordPromptNeverEchoesAndCtrlCRestoresTheTerminal) {
    TempDir root;
    rztest::MakePostOffice(root);
    clitest::ListLocalUsers(root, {"JAN"});
    for (bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "Ctrl-C at the prompt" : "a typed password");
        int master = -1;
        // The child gets the new terminal as its stdin, stdout, stderr and controlling terminal,
        // which lets a typed Ctrl-C reach it as SIGINT.
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A password inherited from the environment would be used instead of the prompt.
            unsetenv("RIVEZODE_PASSWORD");
            execl(RZ_CLI_BINARY, RZ_CLI_BINARY, "receive", "--system-folder", root.path().c_str(),
                  "--user", "JAN", "--server", "127.0.0.1:9", "--pop3-user", "u", nullptr);
            // Reached only if the program could not be started; _exit ends the child without
            // running the test process's exit handlers.
            _exit(127);
        }
        // Nothing may be typed before the prompt is seen: echo could still be on, and the terminal
        // itself would then show the password.
        std::string out = ReadTerminal(master, "Password for u@127.0.0.1:9: ");
        EXPECT_NE(out.find("Password for u@127.0.0.1:9: "), std::string::npos) << out;
        // On Linux the master reports the settings of the terminal the program is using, so its
        // echo flag can be read from here.
        termios during;
        ASSERT_EQ(tcgetattr(master, &during), 0);
        EXPECT_EQ(during.c_lflag & ECHO, 0u);
        const char* keys = interrupt ? "\x03" : "s3cr3t\n";
        ASSERT_EQ(write(master, keys, std::strlen(keys)), static_cast<ssize_t>(std::strlen(keys)));
        // Reads until the program closes the terminal, so it cannot block on unread output before
        // it exits.
        out += ReadTerminal(master, "");
        int status = 0;
        // Polls for up to 600 times 20 ms, about 12 seconds, so a program that hangs cannot hang
        // the test.
        for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
        if (interrupt) {
            // The program has to die of SIGINT itself, not exit with a code, so that its caller
            // can tell it was interrupted.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << out;
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << out;
            EXPECT_EQ(WEXITSTATUS(status), RIVEZODE_SESSION_BASE + RIVEZODE_SESSION_CONNECT_FAILED)
                << out;
            EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;
        }
        // Read while the master is still open, because the terminal and its settings go away with
        // it.
        termios after;
        ASSERT_EQ(tcgetattr(master, &after), 0);
        EXPECT_NE(after.c_lflag & ECHO, 0u) << "the terminal was left without echo";
        close(master);
        // Zero means the child is still running after the wait above, so it is killed and
        // collected. If it was collected already, waitpid returns -1 and no signal is sent to a
        // stale process number.
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
}

TEST(CliTest, ListJsonReportsAFailureAsJson) {
    uint16_t port = rztest::FreeLoopbackPort();
    // The last argument drops stderr, so the output holds only what should be JSON.
    CliRun run = Rivezode("list --json --server 127.0.0.1:" + std::to_string(port) + " --pop3-user u",
                          "RIVEZODE_PASSWORD=p", false);
    EXPECT_EQ(run.status, RIVEZODE_SESSION_BASE + RIVEZODE_SESSION_CONNECT_FAILED);
    TempDir dir;
    rztest::WriteFileBytes(dir / "out.json", run.out);
    // The document goes through a file because its quotes would not survive being pasted into a
    // shell command.
    std::string python = "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                         "print(d['result'], type(d['error']).__name__)\" " + dir / "out.json";
    FILE* pipe = popen(python.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    size_t n = std::fread(line, 1, sizeof line - 1, pipe);
    pclose(pipe);
    // The result in the JSON is the same 15 as the exit status, and the error is a string rather
    // than null or a number.
    EXPECT_EQ(std::string(line, n), "15 str\n") << run.out;
}

TEST(CliTest, HelpDocumentsExitCodes) {
    for (const char* command : {"receive", "process", "count", "list", "fetch", "send"}) {
        CliRun run = Rivezode(std::string(command) + " --help");
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find("exit status"), std::string::npos) << command;
        EXPECT_NE(run.out.find("  2    the post office's configuration"), std::string::npos);
    }
    // --delete means one thing for receive and another for fetch.
    CliRun receive = Rivezode("receive --help");
    EXPECT_NE(receive.out.find("--delete              delete each message from the server as soon"),
              std::string::npos) << receive.out;
    CliRun fetch = Rivezode("fetch --help");
    // Each of the three takes a LIST here, unlike the bare --delete flag of receive.
    for (const char* option : {"--retrieve LIST", "--delete LIST", "--erase LIST"})
        EXPECT_NE(fetch.out.find(option), std::string::npos) << option;
    CliRun list = Rivezode("list --help");
    EXPECT_NE(list.out.find("--json"), std::string::npos);
    CliRun version = Rivezode("--version");
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can match only at the very start, so this checks that the output
    // begins with the program's name.
    EXPECT_EQ(version.out.rfind("rivezode ", 0), 0u);
}

}  // namespace
