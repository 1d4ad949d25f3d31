// receive_ring.h - a connection's receive ring: the circular buffer that the
// socket's bytes go through before they are handed out as lines or blocks.
//
// The ring holds ringSize - 1 bytes at most (ringHead == ringTail means empty).
// Its size is twice the larger of the socket's receive buffer and 8192.  A
// connection whose ring could not be allocated is never read from.
#pragma once

#include "net/connection.h"

namespace rz {

// Allocates the ring for socket and stores the socket in the record; 0, or -1
// when memory ran out (the socket is stored all the same, the ring stays null).
int AttachRing(Connection* connection, int socket);
void ReleaseRing(Connection* connection);
uint32_t RingUsed(const Connection* connection);
// One receive without waiting, as large as the ring has room for: bytes
// added, 0 when the ring is full, -1 on an error (lastError set; 10101 when
// the peer closed).
int ReceiveIntoRing(Connection* connection);
// Length of the line stored in buffer, or -1 when no line is complete yet
// (one receive has been tried) or the arguments are bad.
int TryReadLine(Connection* connection, char* buffer, int size);

}  // namespace rz
