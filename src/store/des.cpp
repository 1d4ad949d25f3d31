// des.cpp - DES (FIPS 46-3) with the store's byte mapping: each 4-byte half
// of a block or key is a little-endian number whose most significant bit is
// the first bit of that half, so the halves are the standard's 32-bit
// words.  The S-boxes are combined with P in tables built at compile time;
// IP and FP are done with the usual sequence of bit-group swaps, and the
// round keys are kept in the layout the rounds use.  This is the cipher for
// a block at a time; des_core.h runs many blocks at once.
#include "store/des.h"

#include "store/des_tables.h"

namespace rz {

namespace {

using des_tables::kP;
using des_tables::kPC1;
using des_tables::kPC2;
using des_tables::kS;
using des_tables::kShifts;

// Output bit i (1-based, of width outBits) is input bit table[i-1] (1-based, of width inBits).
constexpr uint64_t Permute(uint64_t in, const uint8_t* table, int outBits, int inBits) {
    uint64_t out = 0;
    for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
    return out;
}

uint64_t FromBytes(const uint8_t b[8]) {
    uint64_t hi = static_cast<uint64_t>(b[0]) | (static_cast<uint64_t>(b[1]) << 8) |
                  (static_cast<uint64_t>(b[2]) << 16) | (static_cast<uint64_t>(b[3]) << 24);
    uint64_t lo = static_cast<uint64_t>(b[4]) | (static_cast<uint64_t>(b[5]) << 8) |
                  (static_cast<uint64_t>(b[6]) << 16) | (static_cast<uint64_t>(b[7]) << 24);
    return (hi << 32) | lo;
}

// Tables built once from the permutations above: the S-boxes with P applied
// to their output, rotated left by one bit (the rounds keep both halves
// rotated so that every group of E lies in six adjacent bits).
struct Tables {
    uint32_t sp[8][64];
};

constexpr Tables MakeTables() {
    Tables t{};
    for (int i = 0; i < 8; ++i)
        for (unsigned six = 0; six < 64; ++six) {
            unsigned row = ((six & 0x20) >> 4) | (six & 1);
            unsigned col = (six >> 1) & 0xF;
            uint32_t s = static_cast<uint32_t>(kS[i][row * 16 + col]) << (28 - 4 * i);
            uint32_t p = static_cast<uint32_t>(Permute(s, kP, 32, 32));
            t.sp[i][six] = (p << 1) | (p >> 31);
        }
    return t;
}

constexpr Tables kTables = MakeTables();

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t Rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Swaps the bits of a selected by mask with the bits of b shift places
// higher up: the steps of IP and FP.
inline void SwapBits(uint32_t& a, uint32_t& b, int shift, uint32_t mask) {
    uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// IP as a sequence of bit-group swaps, leaving both halves rotated left by
// one bit; FP undoes it.
inline void InitialPermutation(uint32_t& l, uint32_t& r) {
    SwapBits(l, r, 4, 0x0F0F0F0Fu);
    SwapBits(l, r, 16, 0x0000FFFFu);
    SwapBits(r, l, 2, 0x33333333u);
    SwapBits(r, l, 8, 0x00FF00FFu);
    r = Rotl(r, 1);
    uint32_t t = (l ^ r) & 0xAAAAAAAAu;
    l ^= t;
    r ^= t;
    l = Rotl(l, 1);
}

inline void FinalPermutation(uint32_t& l, uint32_t& r) {
    r = Rotr(r, 1);
    uint32_t t = (l ^ r) & 0xAAAAAAAAu;
    l ^= t;
    r ^= t;
    l = Rotr(l, 1);
    SwapBits(l, r, 8, 0x00FF00FFu);
    SwapBits(l, r, 2, 0x33333333u);
    SwapBits(r, l, 16, 0x0000FFFFu);
    SwapBits(r, l, 4, 0x0F0F0F0Fu);
}

// f(R, K) on R rotated left by one: rotated right by four more, its bytes
// hold the groups 1, 3, 5, 7 of E in their low six bits; as it is, the
// groups 2, 4, 6, 8.
inline uint32_t Feistel(const uint32_t (*sp)[64], uint32_t r, const uint32_t* k) {
    uint32_t a = Rotr(r, 4) ^ k[0];
    uint32_t b = r ^ k[1];
    return sp[0][(a >> 24) & 0x3F] | sp[2][(a >> 16) & 0x3F] | sp[4][(a >> 8) & 0x3F] | sp[6][a & 0x3F] |
           sp[1][(b >> 24) & 0x3F] | sp[3][(b >> 16) & 0x3F] | sp[5][(b >> 8) & 0x3F] | sp[7][b & 0x3F];
}

template <bool Decrypt>
void Crypt(const DesSchedule& ks, uint8_t block[8]) {
    const auto* sp = kTables.sp;
    uint32_t l = static_cast<uint32_t>(block[0]) | (static_cast<uint32_t>(block[1]) << 8) |
                 (static_cast<uint32_t>(block[2]) << 16) | (static_cast<uint32_t>(block[3]) << 24);
    uint32_t r = static_cast<uint32_t>(block[4]) | (static_cast<uint32_t>(block[5]) << 8) |
                 (static_cast<uint32_t>(block[6]) << 16) | (static_cast<uint32_t>(block[7]) << 24);
    InitialPermutation(l, r);
    for (int round = 0; round < 16; round += 2) {
        l ^= Feistel(sp, r, ks.rounds + 2 * (Decrypt ? 15 - round : round));
        r ^= Feistel(sp, l, ks.rounds + 2 * (Decrypt ? 14 - round : round + 1));
    }
    // The halves swap after the last round.
    FinalPermutation(l, r);
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<uint8_t>(r >> (8 * i));
        block[4 + i] = static_cast<uint8_t>(l >> (8 * i));
    }
}

}  // namespace

void DesMakeSchedule(DesSchedule* schedule, const uint8_t key[8]) {
    uint64_t cd = Permute(FromBytes(key), kPC1, 56, 64);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF, d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int i = 0; i < 16; ++i) {
        for (int s = 0; s < kShifts[i]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        uint64_t k = Permute((static_cast<uint64_t>(c) << 28) | d, kPC2, 48, 56);
        schedule->subkeys[i] = k;
        uint32_t odd = 0, even = 0;  // groups 1, 3, 5, 7 and 2, 4, 6, 8
        for (int g = 0; g < 4; ++g) {
            odd = (odd << 8) | static_cast<uint32_t>((k >> (42 - 12 * g)) & 0x3F);
            even = (even << 8) | static_cast<uint32_t>((k >> (36 - 12 * g)) & 0x3F);
        }
        schedule->rounds[2 * i] = odd;
        schedule->rounds[2 * i + 1] = even;
    }
}

void DesEncryptWith(const DesSchedule& schedule, uint8_t block[8]) { Crypt<false>(schedule, block); }
void DesDecryptWith(const DesSchedule& schedule, uint8_t block[8]) { Crypt<true>(schedule, block); }

}  // namespace rz
