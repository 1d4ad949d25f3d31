// socks.h - connections through a SOCKS 4 server: the process-wide server
// setting and the CONNECT step that Connect runs when it is in use.
//
// The step returns the connect codes of connection.h: 105 when the SOCKS
// server cannot be reached, 106 when the request or the 8-byte reply fails, 5
// when the server rejects the target (91), 107/108 for the identd refusals
// (92/93) and 199 for any other reply code.  Every failure closes the socket.
#pragma once

#include <cstdint>

#include "net/connection.h"

namespace rz {

// Sets the SOCKS server for all later connections: a dotted address or a name
// (resolved now); port 0 means the "socks" service, else 1080.  Null or empty
// switches SOCKS off.  Returns 1 when SOCKS is in use afterwards, else 0.
int InitSocks(const char* server, uint16_t port);
bool SocksInUse();

// Connects the socket to the SOCKS server, attaches the receive ring and asks
// for the target (IPv4 address and port, both in network order).
int SocksConnect(Connection* connection, int socket, uint32_t targetAddress,
                 uint16_t targetPort);

}  // namespace rz
