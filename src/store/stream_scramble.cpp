// stream_scramble.cpp - see stream_scramble.h.
//
// The formula is applied a piece at a time: within a piece the high part
// (p >> 16) does not change, and the key bytes in the order the piece needs
// them are laid out once, so the inner loop has no division and works on
// eight bytes at once (byte lanes of a 64-bit word).  Scrambling a large
// attachment is then a small part of writing it.
#include "store/stream_scramble.h"

#include <cstring>

namespace rz {

namespace {

constexpr size_t kPiece = 4096;

// Lays out in stream the key bytes for offsets start .. start + n - 1.
void KeyStream(const uint8_t* key, int len, uint32_t start, uint8_t* stream, size_t n) {
    size_t first = start % static_cast<uint32_t>(len);
    size_t filled = 0;
    for (; filled < n && filled < static_cast<size_t>(len); ++filled)
        stream[filled] = key[1 + (first + filled) % static_cast<size_t>(len)];
    // The pattern repeats every len bytes: double what is there.
    while (filled < n) {
        size_t take = filled;
        if (take > n - filled) take = n - filled;
        std::memcpy(stream + filled, stream, take);
        filled += take;
    }
}

// The length of the piece that starts at offset p: at most kPiece bytes
// and never across a multiple of 65536.
size_t PieceAt(uint32_t p, size_t left) {
    size_t toBoundary = 0x10000u - (p & 0xFFFFu);
    size_t n = left < kPiece ? left : kPiece;
    return n < toBoundary ? n : toBoundary;
}

}  // namespace

namespace {

// Byte lanes of a 64-bit word added or subtracted without carries between
// them (each lane modulo 256).
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t kHigh1 = 0x8080808080808080ULL;
inline uint64_t AddLanes(uint64_t x, uint64_t y) { return ((x & kLow7) + (y & kLow7)) ^ ((x ^ y) & kHigh1); }
inline uint64_t SubtractLanes(uint64_t x, uint64_t y) { return ((x | kHigh1) - (y & kLow7)) ^ ((x ^ ~y) & kHigh1); }

// counting[i] = i modulo 256, long enough for 8 bytes from any start below 256.
struct Counting {
    uint8_t bytes[256 + 8];
    constexpr Counting() : bytes() {
        for (int i = 0; i < 256 + 8; ++i) bytes[i] = static_cast<uint8_t>(i);
    }
};
constexpr Counting kCounting;

// Scrambles (or, with scramble false, unscrambles) n bytes at offset start,
// a piece at a time and eight bytes at once within a piece.
void Transform(const uint8_t* key, uint32_t start, uint8_t* buf, size_t n, bool scramble) {
    int len = static_cast<int8_t>(key[0]);
    if (len <= 0) return;
    uint8_t stream[kPiece];
    size_t done = 0;
    while (done < n) {
        uint32_t p = start + static_cast<uint32_t>(done);
        size_t piece = PieceAt(p, n - done);
        KeyStream(key, len, p, stream, piece);
        uint8_t high = static_cast<uint8_t>(p >> 16);
        uint8_t low = static_cast<uint8_t>(p);
        uint64_t highLanes = 0x0101010101010101ULL * high;
        uint8_t* b = buf + done;
        size_t i = 0;
        for (; i + 8 <= piece; i += 8) {
            uint64_t x, k, offsets;
            std::memcpy(&x, b + i, 8);
            std::memcpy(&k, stream + i, 8);
            std::memcpy(&offsets, kCounting.bytes + ((low + i) & 0xFF), 8);
            x = scramble ? AddLanes(x ^ k, offsets) ^ highLanes : SubtractLanes(x ^ highLanes, offsets) ^ k;
            std::memcpy(b + i, &x, 8);
        }
        for (; i < piece; ++i) {
            uint8_t offset = static_cast<uint8_t>(low + i);
            b[i] = scramble ? static_cast<uint8_t>(static_cast<uint8_t>((b[i] ^ stream[i]) + offset) ^ high)
                            : static_cast<uint8_t>(static_cast<uint8_t>((b[i] ^ high) - offset) ^ stream[i]);
        }
        done += piece;
    }
}

}  // namespace

void ScrambleStream(const uint8_t* key, uint32_t start, uint8_t* buf, size_t n) {
    Transform(key, start, buf, n, true);
}

void UnscrambleStream(const uint8_t* key, uint32_t start, uint8_t* buf, size_t n) {
    Transform(key, start, buf, n, false);
}

}  // namespace rz
