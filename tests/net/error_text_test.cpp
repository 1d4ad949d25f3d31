// Error texts, the fatal-error rule and the errno to Winsock numbering.

#include <errno.h>

#include <cstring>
#include <string>

#include "common/cp1250.h"
#include "net/connection.h"
#include "platform/sockets.h"

#include <gtest/gtest.h>

namespace {

// The returned text is copied into the string before the local buffer goes away.
std::string TextOf(int code) {
    char buffer[256];
    return rz::ErrorText(buffer, code);
}

TEST(ErrorText, SocketAndLibraryCodes) {
    EXPECT_EQ(TextOf(10060), "Winsock: Connection timed out");
    // A number in the socket range without a text of its own is shown as a number, while small
    // codes such as 2 go to strerror with the "I/O: " prefix.
    EXPECT_EQ(TextOf(12345), "Winsock: Chyba 12345");
    EXPECT_EQ(TextOf(10001), "Winsock: Chyba 10001");
    EXPECT_EQ(TextOf(2), std::string("I/O: ") + strerror(2));
    EXPECT_EQ(TextOf(0), std::string("I/O: ") + strerror(0));
    EXPECT_EQ(TextOf(10101), "Winsock: Socket is not connected");
    EXPECT_EQ(TextOf(10004), std::string("Winsock: ") + CZ("Systémové přerušení"));
    EXPECT_EQ(TextOf(10053), std::string("Winsock: ") + CZ("Spojení přerušeno"));
    EXPECT_EQ(TextOf(10048), std::string("Winsock: ") + CZ("Port na dané adrese je již používán"));
    EXPECT_EQ(TextOf(10047), "Winsock: Address family not supported by protocol family");
    EXPECT_EQ(TextOf(10093), "Winsock: Sockets library not initialized");
    EXPECT_EQ(TextOf(11001), "Winsock: Server nebyl nalezen");
    EXPECT_EQ(TextOf(11004),
              std::string("Winsock: ") + CZ("K tomuto platnému jménu neexistuje hledaný záznam"));
    // Windows-1250 bytes, not UTF-8.
    EXPECT_EQ(TextOf(10053), "Winsock: Spojen\xed p\xf8" "eru\x9a" "eno");
}

TEST(ErrorText, FatalRule) {
    const struct {
        int code, fatal;
    } cases[] = {{0, 0},     {5, 0},     {10000, 0}, {10001, 1}, {10035, 0}, {10036, 1},
                 {10053, 1}, {10060, 1}, {10101, 1}, {11000, 1}, {11001, 0}, {11004, 0}};
    // The cases mark the edges: 10001 to 11000 is fatal except 10035, the code for "would block".
    // 10000 and the resolver codes from 11001 lie outside.
    for (const auto& k : cases) EXPECT_EQ(rz::IsFatalSocketError(k.code), k.fatal) << k.code;
}

TEST(ErrorText, ErrnoBecomesWinsockNumbers) {
    const struct {
        int e, code;
    } cases[] = {{ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},   {ECONNRESET, 10054}, {ECONNABORTED, 10053},
                 {ENETUNREACH, 10051},  {EHOSTUNREACH, 10065}, {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049},
                 {ENOTCONN, 10057},     {EWOULDBLOCK, 10035},  {EAGAIN, 10035},     {EINPROGRESS, 10036},
                 {EALREADY, 10037},     {ENOTSOCK, 10038},     {EINTR, 10004},      {EBADF, 10009},
                 {EACCES, 10013},       {EINVAL, 10022},       {EMFILE, 10024},     {EMSGSIZE, 10040},
                 {EAFNOSUPPORT, 10047}, {ENETDOWN, 10050},     {ENOBUFS, 10055},    {EISCONN, 10056},
                 {ESHUTDOWN, 10058},    {EHOSTDOWN, 10064},    {ENAMETOOLONG, 10063}, {EPIPE, 10054},
                 {ENOENT, ENOENT},      {0, 0}};
    // EPIPE and ECONNRESET both become 10054, so a write to a closed peer looks like a reset. A
    // number without a Winsock counterpart, such as ENOENT, passes unchanged, and 0 stays 0.
    for (const auto& k : cases) EXPECT_EQ(plat::WinsockFromErrno(k.e), k.code) << k.e;
}

}  // namespace
