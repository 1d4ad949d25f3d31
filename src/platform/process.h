// process.h - starting external programs, child processes that run a
// function of this program, and binding optional libraries.
//
// A command line is split by the Windows rules (blanks separate, double
// quotes group, backslashes before a quote escape it) and started without a
// shell, detached in a new session, not waited for and never left a zombie.
#pragma once

#include <string>
#include <vector>

namespace plat {

std::vector<std::string> SplitCommandLine(const char* commandLine);
// 0 when the program was started, -1 (errno set) when it could not be.
int StartDetached(const char* commandLine);

// dlopen through the normal search path; null when absent.
void* OpenLibrary(const char* name);
void* LibraryFunction(void* library, const char* name);
void CloseLibrary(void* library);

// A child process that runs a function of this program (fork without
// exec): its standard output and standard error go into pipes that the
// parent reads, and a report (bytes the function returns) comes back
// through a third pipe when the function is done.
struct ChildProcess {
    int pid = -1;
    int pipes[3] = {-1, -1, -1};  // the parent's ends: stdout, stderr, report
    std::string text[3];          // what came through each
    bool ended = false;           // all pipes closed and the child reaped
    int status = -1;              // its exit status; -1 when a signal ended it
};

// The exit status of a child whose function threw.
constexpr int kChildThrew = 70;

// Flushes the standard streams and forks a child that runs
// body(context, &report) with stdout and stderr on pipes, writes report
// into the third pipe and exits with body's value (kChildThrew when it
// threw: no exception leaves the child).  0 when it was started, -1 with
// errno set when it could not be.  The parent must have no other thread.
int StartChild(int (*body)(void* context, std::string* report), void* context, ChildProcess* child);
// Waits up to timeoutMs for output of the children that have not ended,
// appends what came to their texts and reaps each one whose pipes all
// closed.  0, also when a signal interrupted the wait; -1 with errno set
// when waiting failed.
int CollectChildren(const std::vector<ChildProcess*>& children, int timeoutMs);

}  // namespace plat
