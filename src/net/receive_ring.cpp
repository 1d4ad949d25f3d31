// receive_ring.cpp - the receive ring and the line rules.
//
// A line ends at CR, LF or CR LF; a CR that is the last buffered byte leaves a
// note so that an LF arriving with the next bytes is taken as its second half.
// Backspace (8) and DEL (127) delete the character before them.  A line that
// does not fit the caller's buffer of size bytes is cut after size - 1
// characters, or just before its last blank when that lies fewer than 100
// characters before the cut (a blank right after the cut already makes the
// cut fall before it; a blank that starts the line is never cut at, which
// would give an empty piece and no progress); the rest follows in the next
// call, nothing is dropped.
//
// Speed: bytes are received straight into the ring, as many as it has room
// for (the free space up to the ring's end, and when that filled, the free
// space at its start).  A line end is looked for with memchr over at most
// size bytes from the head; the line is then copied with memcpy and only
// its last 99 characters are looked at for a blank.  Only where an editing
// character (8 or 127) comes before the line end or the cut do the rules
// run byte by byte, as they always did; both ways give the same lines.

#include "net/receive_ring.h"

#include <cstring>

#include "common/diag.h"
#include "net/tls_session.h"
#include "net/waiting.h"
#include "platform/sockets.h"

namespace rz {

namespace {

constexpr uint32_t kMinRingHalf = 8192;
constexpr int kBlankReach = 100;

// One receive from the socket, or through the connection's TLS session.
long Receive(Connection* c, void* buffer, size_t size) {
    return c->tls != nullptr ? TlsReceive(c->tls, buffer, size) : plat::Receive(c->socket, buffer, size);
}

uint32_t Next(const Connection* c, uint32_t i) { return i + 1 == c->ringSize ? 0 : i + 1; }

bool IsLineEnd(uint8_t b) { return b == '\r' || b == '\n'; }
bool IsErase(uint8_t b) { return b == 8 || b == 127; }
bool IsBlank(uint8_t b) { return b == ' ' || b == '\t'; }

enum class Scan { Nothing, LineEnd, Piece };

// Offset of the first CR, LF, 8 or 127 among the n bytes at p, or n.
size_t FirstSpecial(const uint8_t* p, size_t n) {
    static const uint8_t kSpecial[] = {'\n', '\r', 8, 127};
    for (uint8_t b : kSpecial) {
        if (n == 0) break;
        const void* hit = std::memchr(p, b, n);
        if (hit != nullptr) n = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
    }
    return n;
}

// The result of a scan without editing characters: what was found, and how
// many characters the line or piece has (the line end not counted).
struct PlainScan {
    bool plain = false;  // no editing character came first: found and length hold
    Scan found = Scan::Nothing;
    uint32_t length = 0;
};

// ScanRing's answer, found with memchr, for the case that no editing
// character lies among the bytes that decide it.
PlainScan ScanPlain(const Connection* c, int size) {
    PlainScan r;
    uint32_t used = RingUsed(c);
    uint32_t window = used < static_cast<uint32_t>(size) ? used : static_cast<uint32_t>(size);
    uint32_t first = c->ringSize - c->ringHead;
    if (first > window) first = window;
    size_t at = FirstSpecial(c->ring + c->ringHead, first);
    if (at == first && window > first) at = first + FirstSpecial(c->ring, window - first);
    if (at < window) {
        uint8_t b = c->ring[(c->ringHead + at) % c->ringSize];
        if (!IsLineEnd(b)) return r;  // an editing character: the rules byte by byte
        r.plain = true;
        r.found = Scan::LineEnd;
        r.length = static_cast<uint32_t>(at);
        return r;
    }
    r.plain = true;
    if (used >= static_cast<uint32_t>(size)) {
        r.found = Scan::Piece;
        r.length = static_cast<uint32_t>(size - 1);
    } else if (used == c->ringSize - 1) {
        r.found = Scan::Piece;
        r.length = used;
    } else {
        r.found = Scan::Nothing;
    }
    return r;
}

// Copies count bytes from ring position from into out.
void CopyOut(const Connection* c, uint32_t from, uint32_t count, char* out) {
    uint32_t first = c->ringSize - from;
    if (first > count) first = count;
    std::memcpy(out, c->ring + from, first);
    std::memcpy(out + first, c->ring, count - first);
}

// Looks at the buffered bytes from ringHead: a line end, or enough characters
// to fill the buffer with one more waiting (after the editing characters have
// done their work), or a ring that is full without either.
Scan ScanRing(const Connection* c, int size) {
    uint32_t i = c->ringHead;
    int out = 0;
    while (i != c->ringTail) {
        uint8_t b = c->ring[i];
        if (IsLineEnd(b)) return Scan::LineEnd;
        if (out == size - 1) return Scan::Piece;
        if (IsErase(b)) {
            if (out > 0) --out;
        } else {
            ++out;
        }
        i = Next(c, i);
    }
    if (RingUsed(c) == c->ringSize - 1) return Scan::Piece;
    return Scan::Nothing;
}

// TryReadLine for a line or piece of length characters without editing
// characters: the same rules as the byte-by-byte copy below.
int TakePlain(Connection* c, char* buffer, Scan found, uint32_t length) {
    CopyOut(c, c->ringHead, length, buffer);
    uint32_t i = (c->ringHead + length) % c->ringSize;
    int out = static_cast<int>(length);
    if (found == Scan::LineEnd) {
        // Consume CR, CR LF or LF.
        uint8_t b = c->ring[i];
        i = Next(c, i);
        if (b == '\r') {
            if (i == c->ringTail) {
                c->skipLeadingLF = 1;
            } else if (c->ring[i] == '\n') {
                i = Next(c, i);
            }
        }
    } else if (i != c->ringTail && IsBlank(c->ring[i])) {
        // The byte after the cut is a blank: it starts the next piece.
    } else {
        // The last blank, when it lies fewer than kBlankReach characters
        // before the cut (and is not the line's first character).
        int blankAt = -1;
        for (int j = out - 1; j > 0 && out - j < kBlankReach; --j) {
            if (IsBlank(static_cast<uint8_t>(buffer[j]))) {
                blankAt = j;
                break;
            }
        }
        if (blankAt > 0) {
            out = blankAt;
            i = (c->ringHead + static_cast<uint32_t>(blankAt)) % c->ringSize;
        } else if (i == c->ringTail) {
            c->skipLeadingLF = 1;
        }
    }
    buffer[out] = 0;
    c->ringHead = i;
    return out;
}

}  // namespace

int AttachRing(Connection* c, int socket) {
    c->socket = socket;
    c->ringHead = c->ringTail = 0;
    c->ringFull = 0;
    c->skipLeadingLF = 0;
    if (c->ring != nullptr) return 0;
    int reported = plat::ReceiveBufferSize(socket);
    uint32_t half = reported > static_cast<int>(kMinRingHalf) ? static_cast<uint32_t>(reported)
                                                              : kMinRingHalf;
    uint32_t size = 2 * half;
    void* memory = TrackedMalloc(size);
    if (memory == nullptr) {
        c->ringSize = 0;
        return -1;
    }
    std::memset(memory, 0, size);
    c->ringMemory = memory;
    c->ring = static_cast<uint8_t*>(memory);
    c->ringSize = size;
    return 0;
}

void ReleaseRing(Connection* c) {
    if (c->ringMemory != nullptr) TrackedFree(c->ringMemory);
    c->ringMemory = nullptr;
    c->ring = nullptr;
    c->ringSize = 0;
    c->ringHead = c->ringTail = 0;
}

uint32_t RingUsed(const Connection* c) {
    if (c->ring == nullptr) return 0;
    return c->ringTail >= c->ringHead ? c->ringTail - c->ringHead
                                      : c->ringTail + c->ringSize - c->ringHead;
}

int ReceiveIntoRing(Connection* c) {
    if (c->ring == nullptr || c->socket < 0) return -1;
    uint32_t free = c->ringTail < c->ringHead ? c->ringHead - c->ringTail - 1
                                              : c->ringHead - c->ringTail - 1 + c->ringSize;
    if (free == 0) {
        c->ringFull = 1;
        return 0;
    }
    c->ringFull = 0;
    // The free space from ringTail up to the ring's end (or to the byte
    // before ringHead), then, when that filled, the rest at its start.
    uint32_t first = c->ringSize - c->ringTail;
    if (first > free) first = free;
    long got = Receive(c, c->ring + c->ringTail, first);
    if (got == 0) plat::SetSocketError(kErrDisconnected);
    c->lastError = plat::SocketError();
    if (got <= 0) {
        if (c->lastError == 0) c->lastError = kErrDisconnected;
        return -1;
    }
    uint32_t total = static_cast<uint32_t>(got);
    if (total == first && free > first) {
        long more = Receive(c, c->ring, free - first);
        // Nothing more waiting (or the peer's close) shows in the next receive.
        if (more > 0) total += static_cast<uint32_t>(more);
        plat::SetSocketError(0);
        c->lastError = 0;
    }
    c->bytesReceived += total;
    c->ringTail = (c->ringTail + total) % c->ringSize;
    return static_cast<int>(total);
}

int TryReadLine(Connection* c, char* buffer, int size) {
    if (c == nullptr || buffer == nullptr || size < 2 || c->ring == nullptr) return -1;
    Scan found = Scan::Nothing;
    PlainScan plain;
    for (int pass = 1; pass <= 2; ++pass) {
        if (c->ringHead != c->ringTail) {
            if (c->skipLeadingLF && c->ring[c->ringHead] == '\n') c->ringHead = Next(c, c->ringHead);
            c->skipLeadingLF = 0;
        }
        plain = ScanPlain(c, size);
        found = plain.plain ? plain.found : ScanRing(c, size);
        if (found != Scan::Nothing) break;
        if (pass == 1) ReceiveIntoRing(c);
    }
    if (found == Scan::Nothing) return -1;
    if (plain.plain) return TakePlain(c, buffer, found, plain.length);

    // Copy out, applying the editing characters.
    uint32_t i = c->ringHead;
    int out = 0;
    int blankAt = -1;        // index in the line of the last blank
    uint32_t blankPos = 0;   // its position in the ring
    bool lineEnd = false;
    while (i != c->ringTail) {
        uint8_t b = c->ring[i];
        if (IsLineEnd(b)) {
            lineEnd = true;
            break;
        }
        if (out == size - 1) break;
        if (IsErase(b)) {
            if (out > 0) --out;
            if (blankAt >= out) blankAt = -1;
        } else {
            if (IsBlank(b)) {
                blankAt = out;
                blankPos = i;
            }
            buffer[out++] = static_cast<char>(b);
        }
        i = Next(c, i);
    }
    if (lineEnd) {
        // Consume CR, CR LF or LF.
        uint8_t b = c->ring[i];
        i = Next(c, i);
        if (b == '\r') {
            if (i == c->ringTail) {
                c->skipLeadingLF = 1;
            } else if (c->ring[i] == '\n') {
                i = Next(c, i);
            }
        }
    } else if (i != c->ringTail && IsBlank(c->ring[i])) {
        // The byte after the cut is itself the last blank: the line already
        // ends just before it, and the blank starts the next piece.
    } else if (blankAt > 0 && out - blankAt < kBlankReach) {
        // Cut before the last blank; the blank starts the next piece.
        out = blankAt;
        i = blankPos;
    } else if (i == c->ringTail) {
        // Cut right at the end of the buffered data: an LF that arrives
        // next ends this piece rather than an empty line.
        c->skipLeadingLF = 1;
    }
    buffer[out] = 0;
    c->ringHead = i;
    return out;
}

int ReadLine(Connection* c, char* buffer, int size) {
    if (buffer == nullptr || size < 1) return 0;
    buffer[0] = 0;
    if (c == nullptr || size < 2 || c->ring == nullptr) return 0;
    if (TryReadLine(c, buffer, size) >= 0) return 1;
    while (WaitReadable(c) == 1)
        if (TryReadLine(c, buffer, size) >= 0) return 1;
    return 0;
}

int ReadBlock(Connection* c, void* buffer, int size) {
    if (c == nullptr || buffer == nullptr || size < 1 || c->ring == nullptr) return -1;
    for (;;) {
        ReceiveIntoRing(c);
        if (c->ringHead != c->ringTail) break;
        if (WaitReadable(c) != 1) return -1;
    }
    uint32_t used = RingUsed(c);
    uint32_t n = used < static_cast<uint32_t>(size) ? used : static_cast<uint32_t>(size);
    CopyOut(c, c->ringHead, n, static_cast<char*>(buffer));
    c->ringHead = (c->ringHead + n) % c->ringSize;
    return static_cast<int>(n);
}

}  // namespace rz
