// fuzz_receive_ring.cpp - the connection layer's line reading (TryReadLine)
// over bytes that arrive through a socket pair in pieces.  The first two
// input bytes pick the caller's buffer size and the piece size; the rest is
// what the peer sends before it closes.
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/receive_ring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 60000) return 0;
    static const int sizes[] = {1, 2, 3, 16, 100, 512, 8192, 8193, 20000};
    const int lineSize = sizes[data[0] % 9];
    const size_t piece = 1 + data[1] * 61;
    data += 2;
    size -= 2;

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
    rz::Connection c;
    std::memset(&c, 0, sizeof c);
    c.socket = -1;
    if (rz::AttachRing(&c, sv[0]) != 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        return 0;
    }
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
    std::vector<char> buffer(static_cast<size_t>(lineSize));
    size_t sent = 0;
    bool closed = false;
    int idle = 0;  // rounds in a row in which nothing moved
    for (int round = 0; round < 200000 && idle < 5; ++round) {
        bool moved = false;
        if (sent < size) {
            ssize_t w = ::write(sv[1], data + sent, std::min(size - sent, piece));
            if (w > 0) {
                sent += static_cast<size_t>(w);
                moved = true;
            }
        }
        if (sent == size && !closed) {
            ::shutdown(sv[1], SHUT_WR);
            closed = true;
            moved = true;
        }
        int got = rz::TryReadLine(&c, buffer.data(), lineSize);
        if (got >= lineSize) __builtin_trap();  // the line and its terminator must fit
        if (got >= 0) moved = true;
        idle = moved ? 0 : idle + 1;
    }
    rz::ReleaseRing(&c);
    ::close(sv[0]);
    ::close(sv[1]);
    return 0;
}
