// shell_command.cpp - running an administrator's command through /bin/sh
// (see shell_command.h).
//
// The child starts a new session, so that its process group holds the
// shell and all it starts; on a time-out the whole group is killed.  The
// parent polls the output pipe with the time that is left, so an
// interrupted wait (EINTR) neither loses time nor ends the wait early.
#include "platform/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace plat {

namespace {

// Waits for pid without ending it; true when it was reaped (*status set).
bool Reap(pid_t pid, int* status, bool block) {
    for (;;) {
        pid_t got = ::waitpid(pid, status, block ? 0 : WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

int RunShellCommand(const std::string& command, int timeoutMs, size_t outputLimit, std::string* output,
                    int* exitStatus) {
    output->clear();
    *exitStatus = -1;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return kShellNotStarted;
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = ::fork();
    if (pid < 0) {
        int saved = errno;
        ::close(out[0]);
        ::close(out[1]);
        if (devNull >= 0) ::close(devNull);
        errno = saved;
        return kShellNotStarted;
    }
    if (pid == 0) {
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve("/bin/sh", const_cast<char* const*>(argv), environ);
        ::_exit(127);
    }
    ::close(out[1]);
    if (devNull >= 0) ::close(devNull);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd wait = {out[0], POLLIN, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            timedOut = true;  // cannot wait any more: end it as if its time were up
            break;
        }
        if (ready == 0) continue;
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of its output
        size_t room = outputLimit > output->size() ? outputLimit - output->size() : 0;
        output->append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    std::memset(buffer, 0, sizeof buffer);
    ::close(out[0]);

    int status = 0;
    if (!timedOut) {
        // The output ended; the shell itself gets the rest of the time.
        while (!Reap(pid, &status, false)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                timedOut = true;
                break;
            }
            ::usleep(10 * 1000);
        }
    }
    if (timedOut) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        Reap(pid, &status, true);
        return kShellTimedOut;
    }
    if (WIFEXITED(status)) {
        *exitStatus = WEXITSTATUS(status);
        return *exitStatus == 0 ? kShellOk : kShellFailed;
    }
    return kShellFailed;
}

}  // namespace plat
