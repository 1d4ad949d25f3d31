// scripted_server.h - a loopback TCP server for tests that need replies no
// real server gives: it listens on 127.0.0.1 on a free port and plays a
// script of exact byte sequences, pauses, reads and a close on each accepted
// connection, on its own thread.  After the script it keeps the connection
// open, reading and discarding, until the client closes or the server is
// destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rztest {

struct ScriptStep {
    enum Kind { kSend, kPause, kRead, kReadLine, kClose, kReset, kReadUntil };
    Kind kind;
    std::string bytes;  // kSend
    int ms = 0;         // kPause
    size_t count = 0;   // kRead

    static ScriptStep Send(std::string bytes) { return {kSend, std::move(bytes)}; }
    static ScriptStep Pause(int ms) { return {kPause, {}, ms}; }
    static ScriptStep Read(size_t count) { return {kRead, {}, 0, count}; }
    static ScriptStep ReadLine() { return {kReadLine}; }  // up to and including LF
    static ScriptStep Close() { return {kClose}; }        // orderly close (FIN)
    static ScriptStep Reset() { return {kReset}; }        // abortive close (RST)
    // Reads until what was read on this step ends with `end` (e.g. the
    // "\r\n.\r\n" that ends an SMTP text).
    static ScriptStep ReadUntil(std::string end) { return {kReadUntil, std::move(end)}; }
};
using Script = std::vector<ScriptStep>;
// One command read and its reply sent.
inline void Reply(Script* s, const std::string& reply) {
    s->push_back(ScriptStep::ReadLine());
    s->push_back(ScriptStep::Send(reply));
}
// Selects the constructor that plays a script of its own on each
// connection, in the order they are accepted.
struct PerConnection {};

class ScriptedServer {
public:
    // Plays script on each of the first `connections` connections, one after
    // the other.
    explicit ScriptedServer(Script script, int connections = 1);
    // Plays scripts[n] on the n-th connection.
    ScriptedServer(std::vector<Script> scripts, PerConnection);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool ok() const { return listener_ >= 0; }
    uint16_t port() const { return port_; }
    std::string HostPort() const;  // "127.0.0.1:<port>"
    // What Read and ReadLine steps took in so far, all connections together.
    std::string Received() const;
    int Accepted() const { return accepted_; }
    // Waits until every script step of every connection has been played.
    bool WaitScriptsDone(int timeoutMs) const;

private:
    void Run();
    bool Readable(int fd, int ms) const;

    Script script_;
    std::vector<Script> perConnection_;
    int connections_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> played_{0};
    mutable std::mutex lock_;
    std::string received_;
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listened on a moment ago.
uint16_t FreeLoopbackPort();

}  // namespace rztest
