// error_text.cpp - readable texts of socket and C library error codes.  Codes
// up to 10000 are C library error numbers ("I/O: " and the library's message),
// larger ones Winsock codes ("Winsock: " and the table's text); a code without
// a text shows its number instead.

#include <cstdio>
#include <cstring>

#include "common/cp1250.h"
#include "net/connection.h"

namespace rz {

namespace {

// Turns a numeric error code into a short text in the caller's buffer and tells which codes count
// as fatal. ErrorText writes a prefix chosen by the code's range, then appends a message from the
// C library or from the constant table here. If nothing was appended, it falls back to the number.
// The fatal test is plain arithmetic on the code and doesn't consult the table, so a code without
// a text can still be fatal. Neither function changes shared data of its own.
struct CodeText {
    int code;
    const char* text;
};

// Searched in this order.
const CodeText kSocketTexts[] = {
    {10004, CZ("Systémové přerušení")},
    {10009, "Bad file number"},
    {10013, CZ("Přístup nepovolen")},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol is wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, CZ("Port na dané adrese je již používán")},
    {10049, CZ("Adresa není k dispozici")},
    {10050, CZ("Síť není v provozu")},
    {10051, CZ("Síť není dosažitelná")},
    {10052, CZ("Síť je resetována")},
    {10053, CZ("Spojení přerušeno")},
    {10054, CZ("Spojení resetováno")},
    {10055, CZ("Nedostatek buferů")},
    {10056, CZ("Spojení je již navázáno")},
    {10057, CZ("Spojení není navázáno")},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "WSAELOOP returned"},
    {10063, "Name too long"},
    {10064, "Host is down"},
    {10065, "Host is unreachable"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "EUSERS returned"},
    {10069, "Disk quota exceeded"},
    {10070, "ESTALE returned"},
    {10071, "Remote address changed"},
    {10101, "Socket is not connected"},
    {10091, "System not ready"},
    {10092, "Version is not supported"},
    {10093, "Sockets library not initialized"},
    {11001, "Server nebyl nalezen"},
    {11002, CZ("Server se zatím nepodařilo nalézt")},
    {11003, CZ("Chyba bez možnosti zotavení")},
    {11004, CZ("K tomuto platnému jménu neexistuje hledaný záznam")},
};
// Adding or removing an entry stops the build until this count is changed with it.
static_assert(sizeof kSocketTexts / sizeof kSocketTexts[0] == 51, "51 socket error texts");

// Capacity assumed for every caller's buffer, terminator included; ErrorText gets no size and
// can't check it.
constexpr size_t kTextSize = 256;

}  // namespace

char* ErrorText(char* buffer, int code) {
    if (buffer == nullptr) return buffer;
    size_t prefix;
    if (code <= 10000) {
        std::strcpy(buffer, "I/O: ");
        prefix = std::strlen(buffer);
        const char* message = std::strerror(code);
        if (message != nullptr) {
            // Keeps only the message's first line, so the result stays a single line.
            size_t n = std::strcspn(message, "\r\n");
            // Leaves room for the terminator: after the 5 characters of "I/O: " at most 250 bytes
            // are copied.
            if (n > kTextSize - 1 - prefix) n = kTextSize - 1 - prefix;
            std::memcpy(buffer + prefix, message, n);
            buffer[prefix + n] = 0;
        }
    } else {
        std::strcpy(buffer, "Winsock: ");
        prefix = std::strlen(buffer);
        for (const CodeText& entry : kSocketTexts) {
            if (entry.code == code) {
                std::snprintf(buffer + prefix, kTextSize - prefix, "%s", entry.text);
                break;
            }
        }
    }
    // The prefix's own terminator still stands here when no text followed it, as with an unlisted
    // code: 12000 gives "Winsock: Chyba 12000".
    if (buffer[prefix] == 0) std::snprintf(buffer + prefix, kTextSize - prefix, "Chyba %d", code);
    return buffer;
}

// 10101 (peer closed) is fatal, while the lookup codes from 11001 and C library numbers up to
// 10000 are not.
int IsFatalSocketError(int code) { return code > 10000 && code < 11001 && code != 10035 ? 1 : 0; }

}  // namespace rz
