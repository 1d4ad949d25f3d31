// process.cpp - starting an external program from a command line.
//
// The command line is split into arguments by the Windows rules, since the
// command lines come from files that Windows programs of the mail system
// write too: blanks (space, tab) separate arguments, double quotes group
// blanks into an argument and are removed; 2n backslashes before a quote
// give n backslashes and the quote toggles grouping, 2n+1 backslashes
// before a quote give n backslashes and a literal quote; backslashes
// elsewhere are literal.  No shell is involved, so nothing in the text can
// run a second command.  The program name, a path, may use '\' and is found
// ignoring case like every other path; without a '/' it is looked up in
// PATH.
//
// The program is started detached: a child starts a new session and forks
// the program, then exits at once and is reaped here, so the program is
// adopted by init and never left a zombie of ours.  Descriptors other than
// 0, 1 and 2 are not inherited; standard input is /dev/null.  Whether the
// program could be run comes back through a close-on-exec pipe: end of
// file means exec succeeded, four bytes are the errno of the failure.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

extern char** environ;

namespace plat {

std::vector<std::string> SplitCommandLine(const char* commandLine) {
    std::vector<std::string> arguments;
    if (!commandLine) return arguments;
    const char* p = commandLine;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string argument;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t backslashes = 0;
                while (*p == '\\') {
                    ++backslashes;
                    ++p;
                }
                if (*p == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2) {
                        argument += '"';
                    } else {
                        quoted = !quoted;
                    }
                    ++p;
                } else {
                    argument.append(backslashes, '\\');
                }
            } else if (*p == '"') {
                quoted = !quoted;
                ++p;
            } else {
                argument += *p++;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute for program, or "" with errno set.
std::string FindProgram(const std::string& program) {
    if (program.find('/') != std::string::npos || program.find('\\') != std::string::npos) {
        std::string path = ResolvePath(program.c_str());
        if (IsExecutableFile(path)) return path;
        if (::access(path.c_str(), F_OK) == 0) {
            errno = EACCES;
        } else {
            errno = ENOENT;
        }
        return std::string();
    }
    const char* searchPath = std::getenv("PATH");
    std::string folders = searchPath && *searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty entry of PATH means the current folder.
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        if (IsExecutableFile(candidate)) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    errno = ENOENT;
    return std::string();
}

[[noreturn]] void ChildFails(int reportFd, int error) {
    ssize_t ignored = ::write(reportFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

int StartDetached(const char* commandLine) {
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    if (arguments.empty() || arguments[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    std::string program = FindProgram(arguments[0]);
    if (program.empty()) return -1;

    // Everything the children need is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_t child = ::fork();
    if (child < 0) {
        int saved = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (devNull >= 0) ::close(devNull);
        errno = saved;
        return -1;
    }
    if (child == 0) {
        ::close(report[0]);
        if (::setsid() < 0) ChildFails(report[1], errno);
        pid_t grandchild = ::fork();
        if (grandchild < 0) ChildFails(report[1], errno);
        if (grandchild > 0) ::_exit(0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        if (devNull > 0) {
            ::dup2(devNull, 0);
        } else if (devNull == 0) {
            ::fcntl(0, F_SETFD, 0);  // standard input was closed: keep /dev/null there
        }
        // No descriptor of the host beyond the standard three survives exec.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(program.c_str(), argv.data(), environ);
        ChildFails(report[1], errno);
    }

    ::close(report[1]);
    if (devNull >= 0) ::close(devNull);
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        errno = error ? error : ECHILD;
        return -1;
    }
    return 0;
}

namespace {

void CloseBoth(int (&pair)[2]) {
    for (int& fd : pair) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void WriteAllTo(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

int StartChild(int (*body)(void* context, std::string* report), void* context, ChildProcess* child) {
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    for (auto& pair : pipes)
        if (::pipe2(pair, O_CLOEXEC) != 0) {
            int saved = errno;
            for (auto& p : pipes) CloseBoth(p);
            errno = saved;
            return -1;
        }
    // Buffered output of the parent would otherwise be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid < 0) {
        int saved = errno;
        for (auto& p : pipes) CloseBoth(p);
        errno = saved;
        return -1;
    }
    if (pid == 0) {
        for (auto& pair : pipes) ::close(pair[0]);
        ::dup2(pipes[0][1], STDOUT_FILENO);
        ::dup2(pipes[1][1], STDERR_FILENO);
        ::close(pipes[0][1]);
        ::close(pipes[1][1]);
        int status = kChildThrew;
        std::string report;
        try {
            status = body(context, &report);
        } catch (...) {
            status = kChildThrew;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        WriteAllTo(pipes[2][1], report);
        // _exit: the parent's atexit handlers and static objects are its own.
        ::_exit(status);
    }
    child->pid = pid;
    child->ended = false;
    child->status = -1;
    for (int i = 0; i < 3; ++i) {
        ::close(pipes[i][1]);
        ::fcntl(pipes[i][0], F_SETFL, O_NONBLOCK);  // read without waiting once polled
        child->pipes[i] = pipes[i][0];
        child->text[i].clear();
    }
    return 0;
}

namespace {

// Appends what can be read from a child's pipe i without waiting; closes
// it at its end.
void ReadAvailable(ChildProcess* child, int i) {
    char buffer[16384];
    while (child->pipes[i] >= 0) {
        ssize_t n = ::read(child->pipes[i], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            ::close(child->pipes[i]);
            child->pipes[i] = -1;
            return;
        }
        child->text[i].append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

int CollectChildren(const std::vector<ChildProcess*>& children, int timeoutMs) {
    std::vector<pollfd> waits;
    std::vector<std::pair<ChildProcess*, int>> owners;
    for (ChildProcess* child : children) {
        if (child->ended) continue;
        for (int i = 0; i < 3; ++i)
            if (child->pipes[i] >= 0) {
                waits.push_back({child->pipes[i], POLLIN, 0});
                owners.emplace_back(child, i);
            }
    }
    if (!waits.empty()) {
        int ready = ::poll(waits.data(), waits.size(), timeoutMs);
        if (ready < 0) return errno == EINTR ? 0 : -1;
        for (size_t k = 0; k < waits.size(); ++k)
            if (waits[k].revents != 0) ReadAvailable(owners[k].first, owners[k].second);
    }
    // The report pipe closes when the child exits.  A program it started
    // may still hold its stdout and stderr: what the child wrote is in the
    // pipes by then, so that is read and the pipes are closed.
    for (ChildProcess* child : children) {
        if (child->ended || child->pid < 0 || child->pipes[2] >= 0) continue;
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(child->pid, &status, 0)) < 0 && errno == EINTR) {
        }
        for (int i = 0; i < 2; ++i) {
            ReadAvailable(child, i);
            if (child->pipes[i] >= 0) ::close(child->pipes[i]);
            child->pipes[i] = -1;
        }
        child->ended = true;
        child->status = got == child->pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return 0;
}

}  // namespace plat
