// dante_server.cpp - starting and stopping danted for tests.  danted runs
// in the foreground as the tests' child, its own processes in its group.

#include "dante_server.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace rztest {

namespace {

constexpr const char* kDanted = "/usr/sbin/danted";

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool DanteInstalled() { return ::access(kDanted, X_OK) == 0; }

DanteServer::DanteServer(uint16_t blockedPort) {
    if (!DanteInstalled()) {
        error_ = "danted is not installed";
        return;
    }
    dir_ = std::make_unique<TempDir>();
    ServerStart start;
    start.name = "danted";
    // StartServer calls this for each port it tries, so the configuration on disk names the port
    // of the current attempt before danted reads it.
    start.command = [&](int port) -> std::vector<std::string> {
        WriteConfig(port, blockedPort);
        return {kDanted, "-f", *dir_ / "danted.conf", "-p", *dir_ / "danted.pid"};
    };
    start.ready = AcceptsConnections;
    start.output = *dir_ / "danted.out";
    start.intervalMs = 50;
    // A return of 0 is what ok() takes as not started. The log is added because danted writes it
    // to a file apart from the captured output.
    port_ = static_cast<uint16_t>(StartServer(&child_, start, &error_));
    if (port_ == 0) error_ += "\n" + Log();
}

DanteServer::~DanteServer() { child_.Stop(5000); }

// Without danted installed dir_ stays null, and the log is then empty.
std::string DanteServer::Log() const { return dir_ ? ReadFileBytes(*dir_ / "danted.log") : ""; }

bool DanteServer::LoggedConnectionTo(uint16_t port) const {
    // Addresses are logged as "127.0.0.1.PORT"; a longer number that starts
    // with the same digits is another port.
    std::string address = "127.0.0.1." + std::to_string(port);
    for (int i = 0; i < 200; ++i) {  // up to 10 s
        // Read afresh each round, since the server's processes append to the file while this
        // waits.
        std::string log = Log();
        for (size_t at = log.find(address); at != std::string::npos; at = log.find(address, at + 1)) {
            size_t end = at + address.size();
            if (end == log.size() || log[end] < '0' || log[end] > '9') return true;
        }
        Sleep(50);
    }
    return false;
}

void DanteServer::WriteConfig(int port, uint16_t blockedPort) const {
    std::string conf = *dir_ / "danted.conf";
    std::string log = *dir_ / "danted.log";
    std::string text;
    text += "logoutput: " + log + "\n";
    text += "internal: 127.0.0.1 port = " + std::to_string(port) + "\n";
    text += "external: 127.0.0.1\n";
    text += "clientmethod: none\n";
    text += "socksmethod: none\n";
    // Only root can switch users, so other callers leave both lines out and danted keeps running
    // as the caller.
    if (::geteuid() == 0) {
        text += "user.privileged: root\n";
        text += "user.unprivileged: nobody\n";
    }
    text += "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n";
    // Dante applies the first rule that matches, so the block has to stand before the pass rule
    // below, which covers the same address. Port 0 writes no block.
    if (blockedPort != 0)
        text += "socks block {\n  from: 0.0.0.0/0 to: 127.0.0.1/32 port = " +
                std::to_string(blockedPort) + "\n  log: error\n}\n";
    text += "socks pass {\n  from: 0.0.0.0/0 to: 127.0.0.0/8\n  command: connect\n  log: connect disconnect error\n}\n";
    WriteFileBytes(conf, text);
}

}  // namespace rztest
