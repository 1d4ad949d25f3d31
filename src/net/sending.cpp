// sending.cpp - buffers and CR LF-terminated lines out to a connection.  A
// socket that cannot take more right now is waited for in the usual rounds;
// a socket error ends the send with lastError set.  Over TLS the bytes are
// encrypted on the way (tls_session.h).

#include <climits>
#include <cstring>

#include "common/diag.h"
#include "net/connection.h"
#include "net/tls_session.h"
#include "net/waiting.h"
#include "platform/sockets.h"

namespace rz {

int SendAll(Connection* c, const void* data, int length) {
    if (c == nullptr || c->socket < 0 || length < 0 || (data == nullptr && length > 0)) return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int offset = 0;
    while (offset < length) {
        const void* from = bytes + offset;
        size_t count = static_cast<size_t>(length - offset);
        long sent = c->tls != nullptr ? TlsSend(c->tls, from, count) : plat::Send(c->socket, from, count);
        c->lastError = plat::SocketError();
        if (sent > 0) {
            offset += static_cast<int>(sent);
            c->bytesSent += static_cast<uint32_t>(sent);
            continue;
        }
        if (sent < 0 && c->lastError != kErrWouldBlock && c->lastError != 0) return -1;
        if (WaitWritable(c) != 1) return 0;
    }
    return length;
}

int SendLine(Connection* c, const char* text, int length) {
    if (c == nullptr || length < 0 || length > INT_MAX - 2 || (text == nullptr && length > 0))
        return 0;
    TrackedMemory memory(static_cast<size_t>(length) + 2);
    char* line = memory.get();
    if (line == nullptr) return 0;
    if (length > 0) std::memcpy(line, text, static_cast<size_t>(length));
    line[length] = '\r';
    line[length + 1] = '\n';
    int sent = SendAll(c, line, length + 2);
    memory.Reset();
    return sent == length + 2 ? 1 : 0;
}

}  // namespace rz
