// scripted_server.cpp - the scripted loopback server, on plain POSIX sockets
// (independent of the module's own socket layer).

#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

namespace rztest {

namespace {

// Plays prepared byte scripts to TCP clients on a thread of its own, one connection at a time. The
// constructor binds the listener and starts Run, which accepts a client, performs its steps and
// then drains the connection until the client leaves. Received bytes are shared with the test's
// thread under lock_, while the counters and the stop flag are atomic. Waits for input last one
// slice of this many milliseconds, after which stop_ is looked at again.
constexpr int kSliceMs = 50;

int ListenLoopback(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    // Port 0 lets the kernel choose, and getsockname then tells which port it chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 16) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

// The port is released before returning, so another program may take it; callers need a retry. The
// result is 0 when no socket could be bound.
uint16_t FreeLoopbackPort() {
    uint16_t port = 0;
    int fd = ListenLoopback(&port);
    if (fd >= 0) ::close(fd);
    return port;
}

ScriptedServer::ScriptedServer(Script script, int connections)
    : script_(std::move(script)), connections_(connections) {
    // Listening starts before the constructor returns, so a client may connect at once and wait in
    // the backlog until Run accepts it.
    listener_ = ListenLoopback(&port_);
    if (listener_ >= 0) thread_ = std::thread([this] { Run(); });
}

// The count comes from perConnection_, since scripts has already been moved from; this relies on
// perConnection_ being declared before connections_.
ScriptedServer::ScriptedServer(std::vector<Script> scripts, PerConnection)
    : perConnection_(std::move(scripts)), connections_(static_cast<int>(perConnection_.size())) {
    listener_ = ListenLoopback(&port_);
    if (listener_ >= 0) thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
    stop_ = true;
    // The thread still polls the listener, so it is joined before the descriptor is closed.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

std::string ScriptedServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ScriptedServer::Received() const {
    std::lock_guard<std::mutex> lock(lock_);
    return received_;
}

bool ScriptedServer::WaitScriptsDone(int timeoutMs) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // played_ rises when a script ends, not when its client leaves, so this can return true with
    // the last connection still open.
    while (played_ < connections_) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ScriptedServer::Readable(int fd, int ms) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

void ScriptedServer::Run() {
    // n moves on only after a connection has been served, so an empty slice or a failed accept
    // tries the same script again.
    for (int n = 0; n < connections_ && !stop_; ) {
        if (!Readable(listener_, kSliceMs)) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        bool open = true;
        const Script& script = perConnection_.empty() ? script_ : perConnection_[static_cast<size_t>(n)];
        for (const ScriptStep& step : script) {
            if (stop_ || !open) break;
            switch (step.kind) {
            case ScriptStep::kSend: {
                size_t off = 0;
                while (off < step.bytes.size() && !stop_) {
                    // send may take only part of the bytes, so off tracks the rest. MSG_NOSIGNAL
                    // turns a vanished client into an error return instead of a SIGPIPE that would
                    // end the test program.
                    ssize_t w = ::send(fd, step.bytes.data() + off, step.bytes.size() - off, MSG_NOSIGNAL);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) break;
                    off += static_cast<size_t>(w);
                }
                break;
            }
            case ScriptStep::kPause: {
                auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
                // Sleeps in small pieces so that a long pause does not hold up the destructor.
                while (!stop_ && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                break;
            }
            case ScriptStep::kRead:
            case ScriptStep::kReadLine: {
                // Whole blocks for Read; byte by byte for ReadLine, so that
                // nothing after the line's LF is taken.
                bool line = step.kind == ScriptStep::kReadLine;
                size_t got = 0;
                char buf[65536];
                while (!stop_ && (line || got < step.count)) {
                    if (!Readable(fd, kSliceMs)) continue;
                    // Never asks for more than the step still needs: with count 10 and 7 bytes
                    // read, want is 3, and later bytes stay in the socket for the next step.
                    size_t want = line ? 1 : std::min(sizeof buf, step.count - got);
                    ssize_t r = ::recv(fd, buf, want, 0);
                    // End of stream or an error ends this step only; the steps after it are still
                    // played.
                    if (r <= 0) break;
                    got += static_cast<size_t>(r);
                    {
                        std::lock_guard<std::mutex> lock(lock_);
                        received_.append(buf, static_cast<size_t>(r));
                    }
                    if (line && buf[0] == '\n') break;
                }
                break;
            }
            case ScriptStep::kReadUntil: {
                std::string got;
                char buf[4096];
                // The mark is sought only in what this step has read, so bytes taken by an earlier
                // step cannot complete it.
                while (!stop_ && (got.size() < step.bytes.size() ||
                                  got.compare(got.size() - step.bytes.size(), step.bytes.size(), step.bytes) != 0)) {
                    if (!Readable(fd, kSliceMs)) continue;
                    // Never past the end mark: at most what could complete it.
                    size_t want = step.bytes.size();
                    // Finds the longest start of the mark that the input already ends with; the
                    // remainder is the least that can complete it. For the mark "\r\n.\r\n" and
                    // input ending in "\r\n.", k = 3 matches and want is 2; with no match want is
                    // all 5.
                    for (size_t k = step.bytes.size(); k > 0; --k) {
                        if (got.size() >= k && got.compare(got.size() - k, k, step.bytes, 0, k) == 0) {
                            want = step.bytes.size() - k;
                            break;
                        }
                    }
                    if (want == 0) want = 1;
                    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, want), 0);
                    if (r <= 0) break;
                    got.append(buf, static_cast<size_t>(r));
                    std::lock_guard<std::mutex> lock(lock_);
                    received_.append(buf, static_cast<size_t>(r));
                }
                break;
            }
            case ScriptStep::kClose:
                ::shutdown(fd, SHUT_WR);
                // Only the sending side is shut, so the client sees the end of the stream while
                // its own bytes are still drained below. Steps after this one are skipped.
                open = false;
                break;
            case ScriptStep::kReset: {
                // Lingering switched on with a time of zero makes close drop the connection with a
                // reset instead of a FIN.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(fd);
                // Marks the descriptor as gone, so the drain loop and the close after it are
                // skipped.
                fd = -1;
                open = false;
                break;
            }
            }
        }
        ++played_;
        // Keep the connection until the client closes it (or we stop),
        // throwing away whatever it sends.
        while (fd >= 0 && !stop_) {
            if (!Readable(fd, kSliceMs)) continue;
            char buf[4096];
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0) break;
        }
        // The next client is accepted only after this point, so a test that keeps its first
        // connection open holds back the second.
        if (fd >= 0) ::close(fd);
        ++n;
    }
}

}  // namespace rztest
