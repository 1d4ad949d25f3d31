// shell_command.h - a command the administrator wrote, run by /bin/sh -c
// for its output (a password or an access token it prints).
//
// The command runs in a session of its own with standard input on
// /dev/null and standard error shared with ours (so that its complaints
// reach the administrator); its standard output is read into memory up to
// a limit.  A command that does not end within the time given is killed
// with its whole process group, so nothing it started lingers.  Nothing
// here logs the command's output.
//
// How it fails: the result says whether the command could not be started,
// ran out of time, or ended with a status other than 0 (or by a signal);
// the output read so far is handed back in every case for the caller to
// wipe.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Results of RunShellCommand.
constexpr int kShellOk = 0;          // exit status 0
constexpr int kShellNotStarted = 1;  // no pipe, no fork, or /bin/sh could not be run (errno set)
constexpr int kShellTimedOut = 2;    // still running after timeoutMs: killed
constexpr int kShellFailed = 3;      // ended with another status (*exitStatus) or by a signal (-1)

// Runs command with /bin/sh -c, keeping at most outputLimit bytes of its
// standard output in *output (the rest is read and dropped, so the command
// never blocks on a full pipe).
int RunShellCommand(const std::string& command, int timeoutMs, size_t outputLimit, std::string* output,
                    int* exitStatus);

}  // namespace plat
