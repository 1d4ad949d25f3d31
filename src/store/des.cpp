// des.cpp - DES (FIPS 46-3) with the store's byte mapping: each 4-byte half
// of a block or key is a little-endian number whose most significant bit is
// the first bit of that half.  Table driven:
// the S-boxes are combined with P, and IP and FP are applied by bytes, in
// tables built once from the standard's permutations.
#include "store/des.h"

namespace rz {

namespace {

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// Output bit i (1-based, of width outBits) is input bit table[i-1] (1-based, of width inBits).
uint64_t Permute(uint64_t in, const uint8_t* table, int outBits, int inBits) {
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

void ToBytes(uint64_t v, uint8_t b[8]) {
    uint32_t hi = static_cast<uint32_t>(v >> 32), lo = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(hi >> (8 * i));
        b[4 + i] = static_cast<uint8_t>(lo >> (8 * i));
    }
}

// Tables built once from the permutations above: the S-boxes with P applied
// to their output, and IP and FP applied byte by byte.
struct Tables {
    uint32_t sp[8][64];
    uint64_t ip[8][256];
    uint64_t fp[8][256];
    Tables() {
        for (int i = 0; i < 8; ++i)
            for (unsigned six = 0; six < 64; ++six) {
                unsigned row = ((six & 0x20) >> 4) | (six & 1);
                unsigned col = (six >> 1) & 0xF;
                uint32_t s = static_cast<uint32_t>(kS[i][row * 16 + col]) << (28 - 4 * i);
                sp[i][six] = static_cast<uint32_t>(Permute(s, kP, 32, 32));
            }
        for (int j = 0; j < 8; ++j)
            for (unsigned b = 0; b < 256; ++b) {
                uint64_t in = static_cast<uint64_t>(b) << (56 - 8 * j);
                ip[j][b] = Permute(in, kIP, 64, 64);
                fp[j][b] = Permute(in, kFP, 64, 64);
            }
    }
};

const Tables& T() {
    static const Tables tables;
    return tables;
}

uint64_t Apply(const uint64_t (&table)[8][256], uint64_t v) {
    uint64_t out = 0;
    for (int j = 0; j < 8; ++j) out |= table[j][(v >> (56 - 8 * j)) & 0xFF];
    return out;
}

// f(R, K): E expands R into eight 6-bit groups; each group i is bits
// 4i .. 4i+5 of R (bit 0 being bit 32), read here from R rotated right by one.
uint32_t Feistel(const Tables& t, uint32_t r, uint64_t subkey) {
    uint32_t rr = (r >> 1) | (r << 31);
    uint64_t x = (static_cast<uint64_t>(rr) << 32) | rr;
    uint32_t out = 0;
    for (int i = 0; i < 8; ++i) {
        unsigned six = static_cast<unsigned>((x >> (58 - 4 * i)) & 0x3F) ^
                       static_cast<unsigned>((subkey >> (42 - 6 * i)) & 0x3F);
        out |= t.sp[i][six];
    }
    return out;
}

void Crypt(const DesSchedule& ks, uint8_t block[8], bool decrypt) {
    const Tables& t = T();
    uint64_t v = Apply(t.ip, FromBytes(block));
    uint32_t l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
    for (int round = 0; round < 16; ++round) {
        uint32_t tmp = r;
        r = l ^ Feistel(t, r, ks.subkeys[decrypt ? 15 - round : round]);
        l = tmp;
    }
    uint64_t pre = (static_cast<uint64_t>(r) << 32) | l;
    ToBytes(Apply(t.fp, pre), block);
}

DesSchedule gActive;
DesSchedule gSecond;
[[maybe_unused]] bool gInit = [] {
    uint8_t zero[8] = {0};
    DesMakeSchedule(&gActive, zero);
    DesMakeSchedule(&gSecond, zero);
    return true;
}();

}  // namespace

void DesMakeSchedule(DesSchedule* schedule, const uint8_t key[8]) {
    uint64_t cd = Permute(FromBytes(key), kPC1, 56, 64);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF, d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int i = 0; i < 16; ++i) {
        for (int s = 0; s < kShifts[i]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        schedule->subkeys[i] = Permute((static_cast<uint64_t>(c) << 28) | d, kPC2, 48, 56);
    }
}

void DesEncryptWith(const DesSchedule& schedule, uint8_t block[8]) { Crypt(schedule, block, false); }
void DesDecryptWith(const DesSchedule& schedule, uint8_t block[8]) { Crypt(schedule, block, true); }

void SetKey(const uint8_t key[8]) { DesMakeSchedule(&gActive, key); }
void SetSecondKey(const uint8_t key[8]) { DesMakeSchedule(&gSecond, key); }
void SwapSchedules() {
    DesSchedule t = gActive;
    gActive = gSecond;
    gSecond = t;
}
void EncryptBlock(uint8_t block[8]) { DesEncryptWith(gActive, block); }
void DecryptBlock(uint8_t block[8]) { DesDecryptWith(gActive, block); }
void EncryptBlockDouble(uint8_t block[8]) {
    EncryptBlock(block);
    SwapSchedules();
    EncryptBlock(block);
    SwapSchedules();
}
void DecryptBlockDouble(uint8_t block[8]) {
    SwapSchedules();
    DecryptBlock(block);
    SwapSchedules();
    DecryptBlock(block);
}

}  // namespace rz
