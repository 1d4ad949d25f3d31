// loopback_listener.h - a one-shot HTTP listener on 127.0.0.1 for the
// redirect of an OAuth2 authorization in the user's browser (RFC 8252
// section 7.3: the redirect goes to http://127.0.0.1:PORT/ of a port the
// client chose).
//
// Only the loopback address is bound, so nothing outside the machine can
// reach it.  A request's head is read up to kMaxRequestHead bytes; the
// reply the caller gives is sent and the connection closed.
//
// How it fails: -1 with errno set (no socket, no bind, no listen, a failed
// accept); WaitRequest gives kListenTimedOut when no request came in time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

constexpr size_t kMaxRequestHead = 8192;
constexpr int kListenOk = 0;
constexpr int kListenTimedOut = 1;
constexpr int kListenFailed = -1;

class LoopbackListener {
public:
    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Listens on 127.0.0.1:port (0: a port the system picks).
    int Open(uint16_t port);
    uint16_t port() const { return port_; }
    // Waits up to timeoutMs for one request: its first line (such as
    // "GET /?code=...&state=... HTTP/1.1") in *requestLine; answers it with
    // reply (a whole HTTP response) and closes the connection.
    int WaitRequest(int timeoutMs, const std::string& reply, std::string* requestLine);
    void Close();

private:
    int socket_ = -1;
    uint16_t port_ = 0;
};

}  // namespace plat
