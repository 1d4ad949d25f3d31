// Tests of the rivezode command over the entry points: exit status is the
// entry point's result code, status texts come out as UTF-8, and option and
// password problems are refused before the library is called.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "interface_helpers.h"

namespace {

using rztest::TempDir;

// Runs the built command-line program as a real child process and judges it from outside, by exit
// status and captured text. Most tests go through Rivezode, which hands one shell line to popen
// and returns a CliRun; the prompt test forks onto a pseudo-terminal instead, because a prompt
// needs a terminal, and collects its output with ReadTerminal. Tests that need a post office build
// a fresh one in a TempDir, so they share no state. Network cases aim at a loopback port with no
// server, so getting as far as the connection attempt shows up as one known status.
struct CliRun {
    int status;
    std::string out;  // stdout and stderr together
};

// Runs the command line through the shell with stdin from /dev/null (so no
// password prompt can appear).
CliRun Rivezode(const std::string& arguments, const std::string& environment = "") {
    std::string command = environment + " " RZ_BINARY_DIR "/rivezode " + arguments +
                          " </dev/null 2>&1";
    CliRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(CliTest, ProcessExitsWithResultAndPrintsUtf8) {
    TempDir root, empty;
    ifacetest::MakePostOffice(root);
    CliRun ok = Rivezode("process --system-folder " + root.path() + " --user JAN");
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("Zpracovávám došlé zásilky..."), std::string::npos) << ok.out;

    CliRun quiet = Rivezode("process --quiet --system-folder " + root.path() + " --user JAN");
    EXPECT_EQ(quiet.status, 0);
    // stderr is part of the captured text, so an empty string shows that --quiet silences both
    // streams.
    EXPECT_EQ(quiet.out, "");

    CliRun missing = Rivezode("process --system-folder " + empty.path() + " --user JAN");
    EXPECT_EQ(missing.status, 2) << missing.out;
}

TEST(CliTest, RefusesBadOptionsAndMissingPasswords) {
    TempDir root;
    ifacetest::MakePostOffice(root);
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
        {"fetch " + account, "RIVEZODE_PASSWORD=p", 64},  // neither --retrieve nor --erase
        {"fetch " + account + " --retrieve 1,x", "RIVEZODE_PASSWORD=p", 64},
        {"nosuchcommand", "", 64},
    };
    for (const auto& c : cases) {
        CliRun run = Rivezode(c.arguments, c.environment);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.out;
    }
}

TEST(CliTest, HelpDocumentsExitCodes) {
    for (const char* command : {"receive", "process", "count", "list", "fetch", "send"}) {
        CliRun run = Rivezode(std::string(command) + " --help");
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find("exit status"), std::string::npos) << command;
        EXPECT_NE(run.out.find("  2    the post office's configuration"), std::string::npos);
    }
    CliRun version = Rivezode("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("rivezode ", 0), 0u);
}

}  // namespace
