// implode.h - the PKWARE Data Compression Library "implode" encoder used by
// the archive for its compressed data records.
//
// The stream starts with two bytes (literal coding 0 binary / 1 ASCII, then
// the dictionary size as 4, 5 or 6 bits for 1024, 2048 or 4096 bytes) and
// continues as an LSB-first bit stream of literals and (length, distance)
// pairs, ended by the length code 519.  Any standard explode decoder reads
// it back.  The encoder pulls its input through a read callback and pushes
// its output through a write callback; its whole state lives in a work area
// of kImplodeWorkSize bytes that the caller provides, so compressing any
// amount of data takes bounded memory.  Failures are reported as codes:
// bad parameters, or a callback that reported an error (the stream written
// so far is then incomplete).
#pragma once

#include <cstddef>
#include <cstdint>

namespace rz {

constexpr size_t kImplodeWorkSize = 35304;

constexpr int kImplodeBinary = 0;  // literals as 8 plain bits
constexpr int kImplodeAscii = 1;   // literals in the fixed code for text

constexpr int kImplodeOk = 0;
constexpr int kImplodeBadDictionary = 1;
constexpr int kImplodeBadCoding = 2;
constexpr int kImplodeAborted = 4;  // the read or the write callback failed

// Reads up to size bytes into buffer: the count, 0 at the end, < 0 on error.
using ImplodeReadFn = int (*)(void* context, uint8_t* buffer, unsigned size);
// Takes size bytes of compressed output: 0, or nonzero to abort.
using ImplodeWriteFn = int (*)(void* context, const uint8_t* data, unsigned size);

// Compresses everything read into the implode format.  work points to
// kImplodeWorkSize bytes aligned as TrackedMalloc aligns.
int Implode(void* work, ImplodeReadFn read, ImplodeWriteFn write, void* context, int coding,
            unsigned dictionarySize);

// --- The format's fixed codes, shared with the decoder.  Only the code
// lengths are tabled: the codes themselves are canonical (shortest codes
// first, symbols in order within a length), written with their bits
// inverted and least significant bit first, and are derived from the
// lengths at compile time.
namespace implode_format {

constexpr unsigned kMinMatch = 2;
constexpr unsigned kMaxMatch = 518;
constexpr unsigned kEndLength = 519;  // the length that ends the stream

// Length classes: base of (length - 2), extra bits, code length.
inline constexpr uint16_t kLengthBase[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 14, 22, 38, 70, 134, 262};
inline constexpr uint8_t kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
inline constexpr uint8_t kLengthBits[16] = {3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};

// High part of (distance - 1): 64 classes.
inline constexpr uint8_t kDistanceBits[64] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// Literal code lengths of the ASCII coding, bytes 0x00 to 0xFF.
inline constexpr uint8_t kAsciiBits[256] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12,  8,  7, 12, 12,  7, 12, 12,  // 00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 10
     4, 10,  8, 12, 10, 12, 10,  8,  7,  7,  8,  9,  7,  6,  7,  8,  // 20
     7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8, 12, 11,  7,  9, 11,  // 30
    12,  6,  7,  6,  6,  5,  7,  8,  8,  6, 11,  9,  6,  7,  6,  6,  // 40
     7, 11,  6,  6,  6,  7,  9,  8,  9,  9, 11,  8, 11,  9, 12,  8,  // 50
    12,  5,  6,  6,  6,  5,  6,  6,  6,  5, 11,  7,  5,  6,  5,  5,  // 60
     6, 10,  5,  5,  5,  5,  8,  7,  8,  8, 10, 11, 11, 12, 12, 12,  // 70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // A0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // B0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // C0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // D0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // E0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // F0
};

// Canonical codes of N symbols with the given lengths, as the stream holds
// them (inverted, least significant bit first).
template <size_t N>
struct CodeTable {
    uint16_t code[N];
};

template <size_t N>
constexpr CodeTable<N> MakeCodes(const uint8_t (&bits)[N]) {
    CodeTable<N> t{};
    unsigned next = 0, length = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < N; ++s) {
            if (bits[s] != len) continue;
            next <<= (len - length);
            length = len;
            unsigned inverted = ~next & ((1u << len) - 1);
            unsigned reversed = 0;
            for (unsigned b = 0; b < len; ++b)
                if (inverted & (1u << b)) reversed |= 1u << (len - 1 - b);
            t.code[s] = static_cast<uint16_t>(reversed);
            ++next;
        }
    }
    return t;
}

// One read through a callback, shared by the encoder and the decoder: the
// byte count, 0 at the end of the input.  A callback that reports an error or
// more bytes than asked for sets *failed and also gives 0.
inline unsigned ReadInput(int (*read)(void*, uint8_t*, unsigned), void* context, uint8_t* buffer,
                          unsigned size, bool* failed) {
    int n = read(context, buffer, size);
    if (n < 0 || static_cast<unsigned>(n) > size) {
        *failed = true;
        return 0;
    }
    return static_cast<unsigned>(n);
}

inline constexpr CodeTable<16> kLengthCodes = MakeCodes(kLengthBits);
inline constexpr CodeTable<64> kDistanceCodes = MakeCodes(kDistanceBits);
inline constexpr CodeTable<256> kAsciiCodes = MakeCodes(kAsciiBits);

static_assert(kLengthCodes.code[0] == 0x05 && kLengthCodes.code[15] == 0x00);
static_assert(kDistanceCodes.code[0] == 0x03 && kDistanceCodes.code[63] == 0x00);
static_assert(kAsciiCodes.code[' '] == 0x000F && kAsciiCodes.code[0] == 0x0490);

}  // namespace implode_format

}  // namespace rz
