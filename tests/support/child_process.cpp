// child_process.cpp - see child_process.h.
//
// Between fork and exec the child makes only async-signal-safe calls (the
// test program may run threads).  The child's process group is named only
// while the child itself is not yet reaped: until then its pid, which is
// the group's id, cannot be given to anyone else's process.
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace rztest {

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs in the child: stdin from input (-1: /dev/null), stdout and stderr
// to output, nothing else of the test program's (listening sockets, files)
// left open.  With ownSession it leads a session of its own and is sent
// SIGTERM when the test program ends.
[[noreturn]] void ExecChild(char* const* argv, int input, const char* output, bool append, bool ownSession,
                            pid_t parent) {
    int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
    int out = output[0] != '\0' ? ::open(output, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644)
                                : ::open("/dev/null", O_WRONLY);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    ::close_range(3, ~0U, 0);
    if (ownSession) {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);  // the test program ended before prctl
    }
    ::execv(argv[0], argv);
    ::_exit(127);
}

// Forks a child that runs argv; its pid, -1 when none could be made.
pid_t Spawn(const std::vector<std::string>& argv, int input, const std::string& output, bool append,
            bool ownSession) {
    if (argv.empty()) return -1;
    std::vector<std::string> words = argv;
    std::vector<char*> list;
    for (std::string& w : words) list.push_back(w.data());
    list.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) ExecChild(list.data(), input, output.c_str(), append, ownSession, parent);
    return pid;
}

// Whether the child has ended (a zombie, not reaped).
bool Ended(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid != 0;
}

int WaitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& output, Input input) {
    Stop();
    output_ = output;
    // Both ends close on exec: the child's reading end becomes its stdin,
    // and no other child keeps the writing end.
    int ends[2] = {-1, -1};
    if (input == Input::kNeverArrives && ::pipe2(ends, O_CLOEXEC) != 0) return false;
    pid_ = Spawn(argv, ends[0], output, false, true);
    if (ends[0] >= 0) ::close(ends[0]);
    input_ = ends[1];
    if (pid_ <= 0) Stop();
    return pid_ > 0;
}

std::string ChildProcess::Output() const { return output_.empty() ? "" : ReadFileBytes(output_); }

bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    if (!Ended(pid_)) return true;
    Stop(0);
    return false;
}

bool ChildProcess::WaitUntil(const std::function<bool()>& ready, int timeoutMs, int intervalMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(intervalMs);
    }
    return false;
}

void ChildProcess::Stop(int graceMs) {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ <= 0) return;
    pid_t pid = pid_;
    pid_ = -1;
    if (!Ended(pid)) {
        // Before its setsid the child has no group of its own yet.
        if (::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
        for (int waited = 0; waited < graceMs && !Ended(pid); waited += 10) Sleep(10);
    }
    // What is left of the group: the child itself when it did not end in
    // time, processes it started that outlived it.  Killed, they can do
    // nothing more (whoever inherits them reaps them).
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    WaitStatus(pid);
}

int StartServer(ChildProcess* child, const ServerStart& start, std::string* why) {
    std::string failure = start.name + " did not start";
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = FreeLoopbackPort();
        if (port == 0) continue;
        std::vector<std::string> command = start.command(port);
        if (command.empty()) {
            failure = start.name + " cannot be started";
            break;
        }
        if (!child->Start(command, start.output, start.input)) {
            failure = start.name + ": fork failed";
            break;
        }
        if (child->WaitUntil([&] { return start.ready(port); }, start.timeoutMs, start.intervalMs)) return port;
        failure = start.name + (child->Running() ? " did not answer on its port" : " exited at start");
        child->Stop();
        if (start.retry && !start.retry()) break;
    }
    *why = failure;
    std::string output = child->Output();
    if (!output.empty()) *why += ":\n" + output;
    return 0;
}

bool AcceptsConnections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int RunToEnd(const std::vector<std::string>& argv, const std::string& output) {
    pid_t pid = Spawn(argv, -1, output, true, false);
    if (pid <= 0) return -1;
    int status = WaitStatus(pid);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace rztest
