// sockets.cpp - IPv4 stream sockets over the POSIX socket calls, with errno
// turned into the Winsock numbering (10000 + the BSD error number) that the
// module's codes and texts use.

#include "platform/sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace plat {

namespace {

// Wraps the POSIX socket calls in plain functions on descriptors, where a failure is usually
// reported by a sentinel result with its translated code kept in one variable per thread. A caller
// creates a socket, makes it non-blocking, starts the connection, waits for it to become writable
// and asks for the outcome before moving data. Results and codes belong together: read the code on
// the same thread, before the next call here replaces it.
thread_local int tSocketError = 0;

// Callers pass errno straight in, before another library call can change it. Functions with a
// different failure value call this only for the stored code and return their own.
int Fail(int errnoValue) {
    tSocketError = WinsockFromErrno(errnoValue);
    return -1;
}

}  // namespace

int StartSocketLibrary() { return 0; }
void StopSocketLibrary() {}

int SocketError() { return tSocketError; }
void SetSocketError(int code) { tSocketError = code; }

int WinsockFromErrno(int e) {
    switch (e) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case ENFILE: return 10024;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two names differ in value; where they are equal, a second identical
    // case label would not compile.
    case EWOULDBLOCK: return 10035;
#endif
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
#if EOPNOTSUPP != ENOTSUP
    case ENOTSUP: return 10045;
#endif
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    // Writing to a connection the peer has closed: the peer reset it.
    case EPIPE: return 10054;
    case ENOBUFS: return 10055;
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    // ENOENT, for example, is 2 on Linux and stays 2, so it cannot be confused with the codes from
    // 10004 up.
    default: return e;
    }
}

int CreateStreamSocket() {
    // SOCK_CLOEXEC keeps the descriptor from leaking into a program started by exec.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        Fail(errno);
        return kNoSocket;
    }
    // The protocols spoken here send small commands and then wait for the
    // reply: without this a command written while the previous segment is
    // still unacknowledged waits for that acknowledgement (Nagle) or the
    // peer's delayed ACK.  Only a speed matter, so a refusal is ignored.
    int one = 1;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    tSocketError = 0;
    return s;
}

int SetNonBlocking(int socket) {
    // The current flags are read first so that setting O_NONBLOCK keeps the others.
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return Fail(errno);
    tSocketError = 0;
    return 0;
}

int StartConnect(int socket, uint32_t addressNet, uint16_t portNet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = portNet;
    to.sin_addr.s_addr = addressNet;
    if (::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        tSocketError = 0;
        return 0;
    }
    int e = errno;
    // An interrupted connect goes on in the background, so it is not repeated as Receive and Send
    // repeat their calls. The result is 0 as for a finished connection, but the stored code
    // differs: 10036 for EINPROGRESS, 0 when connected at once.
    if (e == EINPROGRESS || e == EINTR || e == EAGAIN) {
        Fail(e);  // the "would block" result, expected
        return 0;
    }
    return Fail(e);
}

int ConnectOutcome(int socket) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a second call would not see the same failure again.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
    if (error == 0) {
        // Writable without a pending error may still mean "not connected"
        // on some failures; the peer's address tells.
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) < 0)
            error = errno == ENOTCONN ? ECONNREFUSED : errno;
    }
    tSocketError = WinsockFromErrno(error);
    return tSocketError;
}

int ReceiveBufferSize(int socket) {
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &length) < 0) {
        Fail(errno);
        return 0;
    }
    tSocketError = 0;
    return size;
}

long Receive(int socket, void* buffer, size_t size) {
    for (;;) {
        // On a non-blocking socket with nothing to read, this fails with EAGAIN, giving -1 and
        // code 10035, which is distinct from the 0 of an orderly close.
        ssize_t n = ::recv(socket, buffer, size, 0);
        if (n >= 0) {
            tSocketError = 0;
            return static_cast<long>(n);
        }
        if (errno == EINTR) continue;
        return Fail(errno);
    }
}

long Send(int socket, const void* data, size_t size) {
    for (;;) {
        // The count may be less than size, and the caller must send the rest. MSG_NOSIGNAL turns a
        // closed connection into EPIPE, hence code 10054, instead of a SIGPIPE.
        ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            tSocketError = 0;
            return static_cast<long>(n);
        }
        if (errno == EINTR) continue;
        return Fail(errno);
    }
}

int CloseSocket(int socket) {
    // Lets a caller pass kNoSocket without checking first.
    if (socket < 0) return 0;
    if (::close(socket) < 0) return Fail(errno);
    return 0;
}

int WaitSocket(int socket, int wanted, int timeoutMs) {
    pollfd p{};
    p.fd = socket;
    if (wanted & kReadable) p.events |= POLLIN;
    if (wanted & kWritable) p.events |= POLLOUT;
    if (wanted & kException) p.events |= POLLPRI;
    int n = ::poll(&p, 1, timeoutMs);
    if (n < 0) {
        // The wait is not resumed, so a caller with a deadline must work out the remaining time
        // itself.
        if (errno == EINTR) return 0;
        return Fail(errno);
    }
    if (n == 0) return 0;
    // poll reports a descriptor that is not open through revents with a positive count, not by
    // failing.
    if (p.revents & POLLNVAL) {
        tSocketError = 10038;  // not a socket
        return -1;
    }
    int bits = 0;
    // poll sets these two unasked. With wanted 3 and only POLLHUP set, the result is 3, so the
    // caller goes on to a receive or send that reveals the condition.
    bool broken = (p.revents & (POLLERR | POLLHUP)) != 0;
    if ((wanted & kReadable) && ((p.revents & POLLIN) || broken)) bits |= kReadable;
    if ((wanted & kWritable) && ((p.revents & POLLOUT) || broken)) bits |= kWritable;
    if ((wanted & kException) && (p.revents & POLLPRI)) bits |= kException;
    return bits;
}

bool ParseDottedAddress(const char* text, uint32_t* addressNet) {
    if (text == nullptr || *text == 0) return false;
    in_addr_t a = ::inet_addr(text);
    if (a == INADDR_NONE) return false;
    *addressNet = a;
    return true;
}

char* FormatDottedAddress(uint32_t addressNet, char* out) {
    // Network order puts the first number at the lowest address, so the bytes are read in memory
    // order without swapping.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&addressNet);
    std::snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return out;
}

uint16_t HostToNet16(uint16_t value) { return htons(value); }
uint16_t NetToHost16(uint16_t value) { return ntohs(value); }

int MachineName(char* out, size_t size) {
    if (out == nullptr || size == 0) return -1;
    if (::gethostname(out, size) < 0) {
        out[0] = 0;
        return Fail(errno);
    }
    // POSIX leaves open whether a name cut to fit is terminated, so the last byte is forced to
    // NUL.
    out[size - 1] = 0;
    return 0;
}

}  // namespace plat
