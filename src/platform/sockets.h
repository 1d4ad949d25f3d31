// sockets.h - IPv4 stream sockets for the connection layer: non-blocking
// sockets, connect, send, receive, waiting for readiness, options, and the
// thread's socket error in the Winsock numbering the module keeps.
//
// Every call that fails stores its error with SetSocketError (errno mapped
// by WinsockFromErrno); every call that succeeds stores 0.  Sending never
// raises SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

constexpr int kNoSocket = -1;

// Starts and stops the socket layer (nothing to do on this platform but
// bookkeeping); 0 when usable.
int StartSocketLibrary();
void StopSocketLibrary();

// The calling thread's socket error (Winsock numbering; 0 none).
int SocketError();
void SetSocketError(int code);
// errno -> Winsock code (ECONNREFUSED 10061 ...); values without a Winsock
// counterpart stay as they are (C library error numbers, below 10000).
int WinsockFromErrno(int errnoValue);

int CreateStreamSocket();                 // IPv4 TCP; kNoSocket on failure
int SetNonBlocking(int socket);           // 0 or -1
// Starts a connection.  0: connected or in progress (wait for it); -1: the
// attempt failed at once (socket error set).
int StartConnect(int socket, uint32_t addressNet, uint16_t portNet);
// The connection attempt's outcome once the socket is writable: 0 connected,
// else the Winsock code of its failure.
int ConnectOutcome(int socket);
int ReceiveBufferSize(int socket);        // SO_RCVBUF, 0 when unknown
// > 0 bytes; 0 the peer closed in order; -1 error (socket error set).
long Receive(int socket, void* buffer, size_t size);
// bytes sent, or -1 (socket error set; 10035 when no room right now).
long Send(int socket, const void* data, size_t size);
int CloseSocket(int socket);

// Readiness bits.
constexpr int kReadable = 1;
constexpr int kWritable = 2;
constexpr int kException = 4;
// Waits up to timeoutMs for any of the wanted conditions.  Returns the bits
// that hold (0 after the time-out, also when a signal interrupted the wait),
// or -1 when the wait itself failed (socket error set).  A pending error or
// hang-up counts as readable and writable; urgent data as an exception.
int WaitSocket(int socket, int wanted, int timeoutMs);

// Dotted IPv4 text as inet_addr reads it; false for anything else and for
// 255.255.255.255.
bool ParseDottedAddress(const char* text, uint32_t* addressNet);
// "a.b.c.d" into out (at least 16 bytes); returns out.
char* FormatDottedAddress(uint32_t addressNet, char* out);
uint16_t HostToNet16(uint16_t value);
uint16_t NetToHost16(uint16_t value);

// The machine's host name; 0 on success.
int MachineName(char* out, size_t size);

}  // namespace plat
