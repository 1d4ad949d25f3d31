// waiting.h - the connection layer's waits: one-second rounds on a socket
// that keep the host's events flowing and stop on the interruption flag
// (lastError 10053) or after ten minutes without a sign of life (10060).
#pragma once

#include "net/connection.h"

namespace rz {

// 1 to go on waiting, 0 to stop (lastError and the socket error set).
int CheckAlive(Connection* connection, int useIdleLimit);
// 1 readable; -1 on a fatal lastError, an exception, interruption or the
// idle limit; other negative values: the wait itself failed.
int WaitReadable(Connection* connection);
// 1 writable; negative as WaitReadable (no exception set).
int WaitWritable(Connection* connection);
// 1 connected; -1 refused (lastError tells why), interrupted or idle.
int WaitConnected(Connection* connection, int socket);

}  // namespace rz
