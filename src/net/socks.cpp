// socks.cpp - SOCKS 4 CONNECT.  The module connects to the SOCKS server,
// sends the 9-byte request (version 4, command 1, target port and address in
// network order, the empty user id with its NUL) and reads the 8-byte reply,
// whose second byte is the result: 90 granted, 91 rejected, 92 and 93 the
// identd refusals.

#include "net/socks.h"

#include <cstring>

#include "common/diag.h"
#include "net/receive_ring.h"
#include "net/waiting.h"
#include "platform/lookup.h"
#include "platform/sockets.h"

namespace rz {

namespace {

int gSocksInUse = 0;
uint32_t gSocksAddress = 0;  // network order
uint16_t gSocksPort = 0;     // network order
const char kSocksUserId[] = "";

constexpr uint16_t kSocksDefaultPort = 1080;
constexpr size_t kReplySize = 8;

// Request layout.
constexpr size_t kRequestVersion = 0;
constexpr size_t kRequestCommand = 1;
constexpr size_t kRequestPort = 2;     // 2 bytes, network order
constexpr size_t kRequestAddress = 4;  // 4 bytes, network order
constexpr size_t kRequestUserId = 8;   // NUL-terminated
constexpr size_t kReplyCode = 1;

int Fail(Connection* c, int socket, int code) {
    plat::CloseSocket(socket);
    if (c->socket == socket) c->socket = -1;
    return code;
}

}  // namespace

int InitSocks(const char* server, uint16_t port) {
    gSocksInUse = 0;
    if (server == nullptr || *server == 0) return 0;
    uint32_t address = 0;
    if (!plat::ParseDottedAddress(server, &address) && plat::ResolveHost(server, &address) != 0)
        return 0;
    uint16_t portNet = 0;
    if (port != 0) {
        portNet = plat::HostToNet16(port);
    } else if (plat::ResolveService("socks", "tcp", &portNet) != 0 || portNet == 0) {
        portNet = plat::HostToNet16(kSocksDefaultPort);
    }
    gSocksAddress = address;
    gSocksPort = portNet;
    gSocksInUse = 1;
    return 1;
}

bool SocksInUse() { return gSocksInUse != 0; }

int SocksConnect(Connection* c, int socket, uint32_t targetAddress, uint16_t targetPort) {
    // A single attempt to reach the SOCKS server.
    if (plat::StartConnect(socket, gSocksAddress, gSocksPort) != 0) {
        c->lastError = plat::SocketError();
        return Fail(c, socket, kConnectSocksUnreachable);
    }
    if (WaitConnected(c, socket) != 1) return Fail(c, socket, kConnectSocksUnreachable);
    if (AttachRing(c, socket) != 0) {
        c->lastError = 10055;
        return Fail(c, socket, kConnectNoSocket);
    }

    size_t length = kRequestUserId + std::strlen(kSocksUserId) + 1;
    TrackedMemory memory(length);
    auto* request = memory.get<uint8_t>();
    if (request == nullptr) return Fail(c, socket, kConnectSocksBroken);
    request[kRequestVersion] = 4;
    request[kRequestCommand] = 1;
    std::memcpy(request + kRequestPort, &targetPort, 2);
    std::memcpy(request + kRequestAddress, &targetAddress, 4);
    std::memcpy(request + kRequestUserId, kSocksUserId, std::strlen(kSocksUserId) + 1);
    int sent = SendAll(c, request, static_cast<int>(length));
    memory.Reset();
    if (sent != static_cast<int>(length)) return Fail(c, socket, kConnectSocksBroken);

    // The reply is read until its 8 bytes are there, even when the network
    // splits it; what follows it stays in the ring for the protocol.
    uint8_t reply[kReplySize];
    size_t got = 0;
    while (got < kReplySize) {
        int n = ReadBlock(c, reply + got, static_cast<int>(kReplySize - got));
        if (n <= 0) return Fail(c, socket, kConnectSocksBroken);
        got += static_cast<size_t>(n);
    }
    switch (reply[kReplyCode]) {
    case 90: return kConnectOk;
    case 91: return Fail(c, socket, kConnectFailed);
    case 92: return Fail(c, socket, kConnectSocksNoIdentd);
    case 93: return Fail(c, socket, kConnectSocksOtherId);
    default: return Fail(c, socket, kConnectSocksUnknown);
    }
}

}  // namespace rz
