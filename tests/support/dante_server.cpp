// dante_server.cpp - starting and stopping danted for tests.  danted -D
// detaches into its own session; its pid file names the leader, and the
// whole process group is signalled at the end.

#include "dante_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "scripted_server.h"

extern char** environ;

namespace rztest {

namespace {

constexpr const char* kDanted = "/usr/sbin/danted";

// Tells whether something accepts connections on the loopback port; the probe connection is closed
// at once.
bool CanConnect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Running, and not merely a zombie waiting for whoever reaps it.
bool Alive(pid_t pid) {
    // Signal 0 delivers nothing and only tests whether the process can be signalled.
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The process existed a moment ago, so an unreadable stat file counts as alive.
    if (!std::getline(stat, line)) return true;
    // The state letter stands two characters after the last ')'; searching from the end copes with
    // a command name that itself contains parentheses. In "123 (danted) Z 1" the ')' is at index
    // 11 and the Z at 13.
    size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool DanteInstalled() { return ::access(kDanted, X_OK) == 0; }

DanteServer::DanteServer(uint16_t blockedPort) {
    if (!DanteInstalled()) {
        error_ = "danted is not installed";
        return;
    }
    // Must exist before StartOn, which puts its files in this folder.
    dir_ = std::make_unique<TempDir>();
    // A free port can be taken before danted binds it, so each of up to five attempts asks for a
    // new one. port_ stays 0 unless a start succeeds.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        uint16_t port = FreeLoopbackPort();
        if (port != 0 && StartOn(port, blockedPort)) port_ = port;
    }
}

DanteServer::~DanteServer() { Stop(); }

std::string DanteServer::Log() const { return dir_ ? ReadFileBytes(*dir_ / "danted.log") : ""; }

bool DanteServer::LoggedConnectionTo(uint16_t port) const {
    // Addresses are logged as "127.0.0.1.PORT"; a longer number that starts
    // with the same digits is another port.
    std::string address = "127.0.0.1." + std::to_string(port);
    for (int i = 0; i < 200; ++i) {  // up to 10 s
        std::string log = Log();
        for (size_t at = log.find(address); at != std::string::npos; at = log.find(address, at + 1)) {
            size_t end = at + address.size();
            if (end == log.size() || log[end] < '0' || log[end] > '9') return true;
        }
        Sleep(50);
    }
    return false;
}

bool DanteServer::StartOn(uint16_t port, uint16_t blockedPort) {
    std::string conf = *dir_ / "danted.conf";
    std::string pidFile = *dir_ / "danted.pid";
    std::string log = *dir_ / "danted.log";
    // A pid file left by an earlier attempt would be read below as the new daemon's pid.
    std::remove(pidFile.c_str());
    std::string text;
    text += "logoutput: " + log + "\n";
    text += "internal: 127.0.0.1 port = " + std::to_string(port) + "\n";
    text += "external: 127.0.0.1\n";
    text += "clientmethod: none\n";
    text += "socksmethod: none\n";
    // Switching users needs root, so the user lines are left out for an ordinary caller.
    if (::geteuid() == 0) {
        text += "user.privileged: root\n";
        text += "user.unprivileged: nobody\n";
    }
    text += "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n";
    // danted applies the first rule that matches, so the block must come before the general pass
    // rule.
    if (blockedPort != 0)
        text += "socks block {\n  from: 0.0.0.0/0 to: 127.0.0.1/32 port = " +
                std::to_string(blockedPort) + "\n  log: error\n}\n";
    text += "socks pass {\n  from: 0.0.0.0/0 to: 127.0.0.0/8\n  command: connect\n  log: connect disconnect error\n}\n";
    WriteFileBytes(conf, text);

    std::vector<std::string> args = {kDanted, "-D", "-f", conf, "-p", pidFile};
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, which must stay unchanged until the spawn;
    // the list ends with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t starter = -1;
    if (::posix_spawn(&starter, kDanted, nullptr, nullptr, argv.data(), environ) != 0) {
        error_ = "danted could not be started";
        return false;
    }
    // The starter detaches the daemon and exits (at once, or when it fails).
    int status = 0;
    ::waitpid(starter, &status, 0);

    pid_t pid = -1;
    for (int i = 0; i < 200; ++i) {  // up to 10 s
        if (pid <= 0) {
            std::ifstream f(pidFile);
            long value = 0;
            // A missing or still empty pid file leaves pid at -1, and the next round reads it
            // again.
            if (f >> value) pid = static_cast<pid_t>(value);
        }
        // Both are required: the pid for stopping the daemon later, the connection as proof that
        // it is listening.
        if (pid > 0 && CanConnect(port)) {
            pid_ = pid;
            return true;
        }
        if (pid > 0 && !Alive(pid)) break;
        // After a failed starter the pid file still gets about a second, 21 rounds of 50 ms, to
        // appear.
        if (pid <= 0 && i > 20 && WIFEXITED(status) && WEXITSTATUS(status) != 0) break;
        Sleep(50);
    }
    error_ = "danted did not start: " + Log();
    if (pid > 0) {
        // Stop works from pid_, so the half-started daemon is handed to it; Stop sets it back to
        // -1, which lets the constructor try again.
        pid_ = pid;
        Stop();
    }
    return false;
}

void DanteServer::Stop() {
    if (pid_ <= 0) return;
    pid_t pid = pid_;
    // Cleared first, so a second call returns at once.
    pid_ = -1;
    pid_t group = ::getpgid(pid);
    // The group is signalled only if the daemon leads it and it is not the test program's own
    // group; otherwise the signal would hit the tests as well. A failed getpgid gives -1, which
    // falls back to the single process.
    bool ownGroup = group == pid && group != ::getpgrp();
    if (ownGroup) {
        ::kill(-group, SIGTERM);
    } else {
        ::kill(pid, SIGTERM);
    }
    // Up to 5 s for an orderly exit before SIGKILL.
    for (int i = 0; i < 100 && Alive(pid); ++i) Sleep(50);
    if (Alive(pid)) {
        if (ownGroup) {
            ::kill(-group, SIGKILL);
        } else {
            ::kill(pid, SIGKILL);
        }
    }
    if (ownGroup) {
        // Children that outlived their leader.
        for (int i = 0; i < 40 && ::kill(-group, 0) == 0; ++i) Sleep(50);
        if (::kill(-group, 0) == 0) ::kill(-group, SIGKILL);
    }
}

}  // namespace rztest
