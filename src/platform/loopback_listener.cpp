// loopback_listener.cpp - the redirect's listener (see loopback_listener.h).
#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace plat {

namespace {

// Takes one connection per WaitRequest call on a loopback socket, keeps the first line it received
// and sends back the caller's text. Open must succeed first; the listening socket then stays open
// for further calls until Close. Waiting for a connection and for its data both go through Wait,
// on a steady clock that changes of the system time do not affect.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Wait(int fd, int64_t deadline) {
    for (;;) {
        // Recomputed on each pass, so signals do not extend the wait: 5000 ms interrupted after
        // 2000 polls for 3000 more.
        int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

LoopbackListener::~LoopbackListener() { Close(); }

int LoopbackListener::Open(uint16_t port) {
    Close();
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return kListenFailed;
    int yes = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(socket_, 4) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        // Close may overwrite errno, which the caller needs.
        int saved = errno;
        Close();
        errno = saved;
        return kListenFailed;
    }
    // Read back from the socket, so Open(0) reports the port picked.
    port_ = ntohs(a.sin_port);
    return kListenOk;
}

int LoopbackListener::WaitRequest(int timeoutMs, const std::string& reply, std::string* requestLine) {
    requestLine->clear();
    if (socket_ < 0) return (errno = EBADF, kListenFailed);
    int64_t deadline = NowMs() + timeoutMs;
    if (!Wait(socket_, deadline)) return kListenTimedOut;
    int c = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return kListenFailed;
    // The head, up to its blank line; a client that sends nothing gets
    // ten seconds at most.
    std::string head;
    int64_t readDeadline = NowMs() + 10000;
    char buffer[1024];
    // The size is tested before each read, so head can reach 8191 + 1024 = 9215 bytes.
    while (head.size() < kMaxRequestHead && head.find("\r\n\r\n") == std::string::npos &&
           head.find("\n\n") == std::string::npos && Wait(c, readDeadline)) {
        ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    // Without a line end this is npos, and substr takes everything received, possibly nothing.
    size_t end = head.find_first_of("\r\n");
    *requestLine = head.substr(0, end);
    size_t sent = 0;
    while (sent < reply.size()) {
        // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE.
        ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::close(c);
    return kListenOk;
}

void LoopbackListener::Close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    port_ = 0;
}

}  // namespace plat
