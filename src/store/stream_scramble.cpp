// stream_scramble.cpp - see stream_scramble.h.
//
// The formula is applied a piece at a time: within a piece the high part
// (p >> 16) does not change, and the key bytes in the order the piece needs
// them are laid out once, so the inner loop has no division and no branch
// and the compiler can run it over many bytes at once.  Scrambling a large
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

// Applies step(byte, key byte, low byte of the offset, high byte) to every
// byte, a piece at a time.
template <typename Step>
void Transform(const uint8_t* key, uint32_t start, uint8_t* buf, size_t n, Step step) {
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
        uint8_t* b = buf + done;
        for (size_t i = 0; i < piece; ++i) b[i] = step(b[i], stream[i], static_cast<uint8_t>(low + i), high);
        done += piece;
    }
}

}  // namespace

void ScrambleStream(const uint8_t* key, uint32_t start, uint8_t* buf, size_t n) {
    Transform(key, start, buf, n, [](uint8_t b, uint8_t k, uint8_t low, uint8_t high) {
        return static_cast<uint8_t>(static_cast<uint8_t>((b ^ k) + low) ^ high);
    });
}

void UnscrambleStream(const uint8_t* key, uint32_t start, uint8_t* buf, size_t n) {
    Transform(key, start, buf, n, [](uint8_t b, uint8_t k, uint8_t low, uint8_t high) {
        return static_cast<uint8_t>(static_cast<uint8_t>((b ^ high) - low) ^ k);
    });
}

}  // namespace rz
