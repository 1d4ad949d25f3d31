// DES with the store's byte mapping, checked against OpenSSL's DES in ECB
// mode: each 4-byte half is reversed on the way in and out.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <random>

#include "store/des.h"
#include "store/des_core.h"

namespace {

// Reverses the byte order inside each half: 01 02 03 04 05 06 07 08 becomes 04 03 02 01 08 07 06
// 05. The two buffers must be different, since out[0] is written before in[0] is read for out[3].
void ToStandard(const uint8_t in[8], uint8_t out[8]) {
    for (int i = 0; i < 4; ++i) {
        out[i] = in[3 - i];
        out[4 + i] = in[7 - i];
    }
}

// Gives the reference answer in the store's byte order: key and input are mapped to the standard
// order, OpenSSL handles the one block, and the result is mapped back, so it compares directly
// with what rz produces.
void OpenSslEncrypt(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool encrypt) {
    DES_cblock k, i, o;
    ToStandard(key, k);
    ToStandard(in, i);
    DES_key_schedule ks;
    // The unchecked call accepts a key of any parity; the checked one would refuse nearly all the
    // random keys used below.
    DES_set_key_unchecked(&k, &ks);
    DES_ecb_encrypt(&i, &o, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    ToStandard(o, out);
}

void FromHex(const char* hex, uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
}

TEST(Des, KnownAnswersThroughTheMapping) {
    struct Case {
        // Hex in the standard byte order, two digits per byte. Key 133457799BBCDFF1 reaches rz as
        // 79 57 34 13 F1 DF BC 9B.
        const char *key, *plain, *cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    };
    for (const Case& c : cases) {
        uint8_t k[8], p[8], x[8], key[8], block[8], expect[8];
        FromHex(c.key, k);
        FromHex(c.plain, p);
        FromHex(c.cipher, x);
        ToStandard(k, key);   // the mapping is its own inverse
        ToStandard(p, block);
        ToStandard(x, expect);
        // The schedule is passed explicitly here; the tests below use the active one set by
        // SetKey.
        rz::DesSchedule s;
        rz::DesMakeSchedule(&s, key);
        rz::DesEncryptWith(s, block);
        EXPECT_EQ(0, std::memcmp(block, expect, 8)) << c.key;
        rz::DesDecryptWith(s, block);
        uint8_t back[8];
        // block was overwritten in place, so the plaintext is mapped again for the comparison.
        ToStandard(p, back);
        EXPECT_EQ(0, std::memcmp(block, back, 8)) << c.key;
    }
}

TEST(Des, RandomBlocksMatchOpenSsl) {
    std::mt19937 rng(4711);
    for (int n = 0; n < 2000; ++n) {
        uint8_t key[8], block[8], mine[8], theirs[8];
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        for (auto& b : block) b = static_cast<uint8_t>(rng());
        std::memcpy(mine, block, 8);
        rz::DesSchedule schedule;
        rz::DesMakeSchedule(&schedule, key);
        rz::DesEncryptWith(schedule, mine);
        OpenSslEncrypt(key, block, theirs, true);
        ASSERT_EQ(0, std::memcmp(mine, theirs, 8)) << n;
        rz::DesDecryptWith(schedule, mine);
        ASSERT_EQ(0, std::memcmp(mine, block, 8)) << n;
        // Parity bits (bit 0 of every key byte in the standard order, which
        // the mapping keeps as bit 0 of every byte) are ignored.
        uint8_t flipped[8];
        for (int i = 0; i < 8; ++i) flipped[i] = key[i] ^ 0x01;
        rz::DesMakeSchedule(&schedule, flipped);
        std::memcpy(mine, block, 8);
        rz::DesEncryptWith(schedule, mine);
        ASSERT_EQ(0, std::memcmp(mine, theirs, 8)) << n;
    }
}

TEST(Des, SchedulesAndDoubleDes) {
    uint8_t k1[8] = {1, 2, 3, 4, 5, 6, 7, 8}, k2[8] = {9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t plain[8] = {'b', 'l', 'o', 'c', 'k', ' ', '#', '1'};
    uint8_t expect[8], tmp[8];
    OpenSslEncrypt(k1, plain, tmp, true);
    OpenSslEncrypt(k2, tmp, expect, true);

    rz::DesSchedule first, second;
    rz::DesMakeSchedule(&first, k1);
    rz::DesMakeSchedule(&second, k2);   // leaves the first schedule as it was
    uint8_t b[8];
    std::memcpy(b, plain, 8);
    rz::DesEncryptWith(first, b);
    EXPECT_EQ(0, std::memcmp(b, tmp, 8));

    std::memcpy(b, plain, 8);
    rz::DesEncryptBlocksDouble(first, second, b, 1);
    EXPECT_EQ(0, std::memcmp(b, expect, 8));
    uint8_t wrong[8];
    std::memcpy(wrong, b, 8);
    rz::DesDecryptWith(first, wrong);   // single DES with the first key does not undo it
    EXPECT_NE(0, std::memcmp(wrong, plain, 8));
    rz::DesDecryptBlocksDouble(first, second, b, 1);
    EXPECT_EQ(0, std::memcmp(b, plain, 8));

    std::memcpy(b, plain, 8);   // the second schedule alone is single DES with k2
    rz::DesEncryptWith(second, b);
    OpenSslEncrypt(k2, plain, tmp, true);
    EXPECT_EQ(0, std::memcmp(b, tmp, 8));
}

}  // namespace
