// A command run by /bin/sh -c for what it prints: its output, its exit
// status, its time limit (the whole process group killed), the output
// limit, and standard input on /dev/null.
#include "platform/shell_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace {

using namespace plat;

TEST(RunShellCommand, OutputAndExitStatus) {
    struct Case {
        const char* command;
        int result;
        int exitStatus;
        const char* output;
    } cases[] = {
        {"printf 'secret\\nsecond\\n'", kShellOk, 0, "secret\nsecond\n"},
        {"echo a | tr a b", kShellOk, 0, "b\n"},                   // a pipeline, as sh runs it
        {"echo \"$((2 + 3))\"", kShellOk, 0, "5\n"},               // expansion by the shell
        {"echo partial; exit 3", kShellFailed, 3, "partial\n"},
        {"kill -9 $$", kShellFailed, -1, ""},                      // ended by a signal
        {"/nonexistent/program", kShellFailed, 127, ""},
        {"cat", kShellOk, 0, ""},                                  // standard input is /dev/null
        {"true", kShellOk, 0, ""},
    };
    for (const auto& c : cases) {
        std::string output;
        int exitStatus = 99;
        EXPECT_EQ(RunShellCommand(c.command, 10000, 1024, &output, &exitStatus), c.result) << c.command;
        EXPECT_EQ(exitStatus, c.exitStatus) << c.command;
        EXPECT_EQ(output, c.output) << c.command;
    }
}

TEST(RunShellCommand, OutputBeyondTheLimitIsReadAndDropped) {
    std::string output;
    int exitStatus = 0;
    // 1 MB of output: more than a pipe holds, so a command whose output
    // were not drained would never end.
    EXPECT_EQ(RunShellCommand("head -c 1000000 /dev/zero | tr '\\0' x", 20000, 100, &output, &exitStatus), kShellOk);
    EXPECT_EQ(output, std::string(100, 'x'));
}

TEST(RunShellCommand, ACommandPastItsTimeIsKilledWithWhatItStarted) {
    rztest::TempDir dir;
    std::string pidFile = dir / "pid";
    std::string output;
    int exitStatus = 0;
    // The background sleep keeps the output open; it must go with the group.
    std::string command = "echo early; sleep 60 & echo $! > " + pidFile + "; wait";
    EXPECT_EQ(RunShellCommand(command, 300, 1024, &output, &exitStatus), kShellTimedOut);
    EXPECT_EQ(output, "early\n");
    std::string pid = rztest::ReadFileBytes(pidFile);
    ASSERT_FALSE(pid.empty());
    // Killed, it may stay a zombie for a moment until init reaps it.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = kill(std::stoi(pid), 0) != 0;
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "the command's own child was left running";
}

}  // namespace
