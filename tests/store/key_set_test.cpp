// Key sets of the record protection: the built text, the number, the DES
// keys, and the independence of the two process-wide sets.
#include <gtest/gtest.h>

#include <cstring>

#include "store/builtin_keys.h"
#include "store/des.h"
#include "store/key_set.h"

namespace {

const uint8_t kZero[8] = {0};

TEST(KeySet, BuiltTextAndDesKeys) {
    const rz::BuiltInKeys& b = rz::DefaultBuiltInKeys();
    const uint8_t text[17] = {8, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 1, 2, 3, 4, 5, 6, 7, 8};
    rz::KeySet s;
    rz::FillKeySet(&s, text, 0);
    EXPECT_EQ(12, s.built[0]);
    EXPECT_EQ(0, std::memcmp(s.built + 1, "ABCDEFGH", 8));
    EXPECT_EQ(0, std::memcmp(s.built + 9, b.storeKeyText, 4));
    EXPECT_NE(0, std::memcmp(s.mixed, s.built, 13));
    EXPECT_EQ(12, s.mixed[0]);
    // DES key 1 is the built key encrypted with itself, key 2 the bytes 9..16.
    uint8_t k1[8], k2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(k1, "ABCDEFGH", 8);
    rz::DesSchedule ks;
    rz::DesMakeSchedule(&ks, k1);
    rz::DesEncryptWith(ks, k1);
    rz::DesEncryptWith(ks, k2);
    EXPECT_EQ(0, std::memcmp(s.desKey1, k1, 8));
    EXPECT_EQ(0, std::memcmp(s.desKey2, k2, 8));

    // A number adds (number + constant) to each group of four characters.
    rz::KeySet n;
    rz::FillKeySet(&n, text, 5);
    uint32_t m = 5 + b.storeKeyConstant;
    for (int g = 0; g < 3; ++g)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(static_cast<uint8_t>(s.built[1 + 4 * g + i] + (m >> (8 * i))), n.built[1 + 4 * g + i]);
    EXPECT_NE(0, std::memcmp(n.desKey1, s.desKey1, 8));
}

TEST(KeySet, EmptyAndMinusOne) {
    const uint8_t empty[17] = {0};
    rz::KeySet s;
    rz::FillKeySet(&s, empty, 0);
    EXPECT_EQ(12, s.built[0]);   // stream keys never empty unless -1
    EXPECT_EQ(0, std::memcmp(s.built + 1, kZero, 8));
    EXPECT_EQ(0, std::memcmp(s.built + 9, rz::DefaultBuiltInKeys().storeKeyText, 4));
    EXPECT_EQ(0, std::memcmp(s.desKey1, kZero, 8));
    EXPECT_EQ(0, std::memcmp(s.desKey2, kZero, 8));

    const uint8_t text[17] = {8, 'k', 'e', 'y', 't', 'e', 'x', 't', '1', 0, 0, 0, 0, 0, 0, 0, 0};
    rz::FillKeySet(&s, text, -1);
    EXPECT_EQ(0, s.built[0]);
    EXPECT_EQ(0, s.mixed[0]);
    EXPECT_EQ(0, std::memcmp(s.desKey1, kZero, 8));
    EXPECT_EQ(0, std::memcmp(s.desKey2, kZero, 8));
}

TEST(KeySet, ReadAndWriteSetsAreIndependent) {
    const uint8_t a[17] = {8, 'w', 'r', 'i', 't', 'e', 'k', 'e', 'y'};
    const uint8_t b[17] = {8, 'r', 'e', 'a', 'd', 'k', 'e', 'y', '!'};
    rz::LoadWriteKeySet(a, 0);
    rz::KeySet before = rz::WriteKeySet;
    rz::LoadReadKeySet(b, 0);
    EXPECT_EQ(0, std::memcmp(&before, &rz::WriteKeySet, sizeof before));
    EXPECT_NE(0, std::memcmp(&rz::ReadKeySet, &rz::WriteKeySet, sizeof before));
}

}  // namespace
