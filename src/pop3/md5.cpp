// md5.cpp - MD5 as published in RFC 1321.
//
// Blocks of 64 bytes are decoded as sixteen little-endian words; the length
// in bits is appended little-endian after the 0x80 padding byte.
#include "pop3/md5.h"

#include <cstdio>
#include <cstring>

namespace rz {

namespace {

// Per-step shift amounts and the sine-derived constants T[i] = floor(2^32 |sin(i + 1)|).
constexpr uint8_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must be 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 01 02 03 04
// gives 0x04030201.
inline uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Mixes one 64-byte block into state. The steps work on copies, because the old state is still
// needed for the additions at the end.
void Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            // A bitwise choice: where b has a 1 the bit comes from c, elsewhere from d.
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // From here each round takes the sixteen words in another order: step 16 gives 81 & 15
            // = 1, step 17 gives 86 & 15 = 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // Computed before the four variables move along, as it needs their old values. The
        // unsigned sums wrap modulo 2^32, which MD5 relies on.
        uint32_t next = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void Md5Init(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->length = 0;
}

// However the input is cut into pieces, the digest is the same: between calls the buffer holds the
// length & 63 bytes that do not yet fill a block.
void Md5Update(Md5Context* context, const void* data, size_t size) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // Must be read before length grows, as it says where the pending bytes end.
    size_t used = static_cast<size_t>(context->length & 63);
    context->length += size;
    if (used != 0) {
        // With 60 bytes pending and 10 coming, 4 complete the block and the other 6 end up at the
        // start of the buffer.
        size_t take = 64 - used < size ? 64 - used : size;
        std::memcpy(context->buffer + used, in, take);
        in += take;
        size -= take;
        if (used + take < 64) return;
        Transform(context->state, context->buffer);
    }
    while (size >= 64) {
        Transform(context->state, in);
        in += 64;
        size -= 64;
    }
    if (size != 0) std::memcpy(context->buffer, in, size);
}

void Md5Final(Md5Context* context, uint8_t digest[16]) {
    // Taken before the padding goes in, because Md5Update counts those bytes in length as well.
    uint64_t bits = context->length * 8;
    static const uint8_t kPadding[64] = {0x80};
    size_t used = static_cast<size_t>(context->length & 63);
    // Leaves exactly 8 bytes of a block for the length: 3 pending bytes get 53 of padding, 56 get
    // 64 and 63 get 57. It is at least 1, so the 0x80 always goes in, and at most 64, the size of
    // kPadding.
    size_t pad = used < 56 ? 56 - used : 120 - used;
    Md5Update(context, kPadding, pad);
    uint8_t tail[8];
    StoreLE32(tail, static_cast<uint32_t>(bits));
    StoreLE32(tail + 4, static_cast<uint32_t>(bits >> 32));
    // This fills the last block, so Md5Update transforms it and state is final when the digest is
    // stored.
    Md5Update(context, tail, 8);
    for (int i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, context->state[i]);
}

void Md5Hex(const void* data, size_t size, char hex[33]) {
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, data, size);
    uint8_t digest[16];
    Md5Final(&context, digest);
    // Each call also writes a NUL that the next one overwrites; the last falls on hex[32].
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
}

}  // namespace rz
