// des.h - the DES block cipher (FIPS 46-3) as the store uses it.
//
// Bytes map onto the cipher's 64-bit strings for keys, plaintext and
// ciphertext alike: DES bits 1..32 are the number read little-endian from
// bytes 0..3 (most significant bit first) and bits 33..64 the number read
// little-endian from bytes 4..7.  Parity bits of the key are ignored.  A
// schedule is a value made from a key; its owner (a store file's cipher)
// keeps it.  Nothing here can fail.
#pragma once

#include <cstdint>

namespace rz {

struct DesSchedule {
    uint64_t subkeys[16];   // 48-bit round keys, round 1 first
    // The same keys as the rounds use them: per round, its groups 1, 3, 5, 7
    // and then 2, 4, 6, 8 in the low six bits of the bytes of a word, most
    // significant byte first.
    uint32_t rounds[32];
};

void DesMakeSchedule(DesSchedule* schedule, const uint8_t key[8]);
void DesEncryptWith(const DesSchedule& schedule, uint8_t block[8]);
void DesDecryptWith(const DesSchedule& schedule, uint8_t block[8]);

}  // namespace rz
