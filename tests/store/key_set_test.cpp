// Key sets of the record protection: the built text, the number, the DES
// keys, and the independence of two sets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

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

// The six mixing steps written out one by one over M1..M12, under random
// built-in values: five weighted sums of four characters (M1..M4, M3..M6,
// M5..M8, M7..M10, M9..M12, each over the values the previous step wrote),
// then w = M2*a + (M11 + 256*M12)*b + M1*c spread over M11, M12, M1, M2.
TEST(KeySet, MixingStepsUnderOtherBuiltInValues) {
    std::mt19937 rng(99);
    for (int round = 0; round < 50; ++round) {
        rz::BuiltInKeys k = rz::DefaultBuiltInKeys();
        for (auto& m : k.multipliers) m = static_cast<uint32_t>(rng());
        for (auto& c : k.storeKeyText) c = static_cast<uint8_t>(rng());
        k.storeKeyConstant = static_cast<uint32_t>(rng());
        rz::SetActiveBuiltInKeys(k);
        uint8_t text[17];
        text[0] = 8;
        for (int i = 1; i < 17; ++i) text[i] = static_cast<uint8_t>(rng());
        int32_t number = round % 3 == 0 ? 0 : static_cast<int32_t>(rng());
        rz::KeySet s;
        rz::FillKeySet(&s, text, number);

        uint32_t M[13] = {0};
        for (int i = 1; i <= 8; ++i) M[i] = text[i];
        for (int i = 9; i <= 12; ++i) M[i] = k.storeKeyText[i - 9];
        if (number != 0) {
            uint32_t m = static_cast<uint32_t>(number) + k.storeKeyConstant;
            for (int i = 1; i <= 12; ++i) M[i] = (M[i] + ((m >> (8 * ((i - 1) % 4))) & 0xFF)) & 0xFF;
        }
        for (int i = 1; i <= 12; ++i) ASSERT_EQ(M[i], s.built[i]) << round << " B" << i;
        const uint32_t* x = k.multipliers;
        for (int step = 1; step <= 5; ++step) {
            int f = 2 * step - 1;
            uint32_t w = M[f] * x[4 * (step - 1)] + M[f + 1] * x[4 * (step - 1) + 1] + M[f + 2] * x[4 * (step - 1) + 2] +
                         M[f + 3] * x[4 * (step - 1) + 3];
            M[f] = w & 0xFF;
            M[f + 1] = (w >> 8) & 0xFF;
            M[f + 2] = (w >> 16) & 0xFF;
            M[f + 3] = w >> 24;
        }
        uint32_t w = M[2] * x[20] + (M[11] + 256 * M[12]) * x[21] + M[1] * x[22];
        M[11] = w & 0xFF;
        M[12] = (w >> 8) & 0xFF;
        M[1] = (w >> 16) & 0xFF;
        M[2] = w >> 24;
        EXPECT_EQ(12, s.mixed[0]);
        for (int i = 1; i <= 12; ++i) ASSERT_EQ(M[i], s.mixed[i]) << round << " M" << i;
    }
    rz::SetActiveBuiltInKeys(rz::DefaultBuiltInKeys());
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
    // Two sets are two values: filling one leaves the other as it was.
    rz::KeySet write{}, read{};
    rz::FillKeySet(&write, a, 0);
    rz::KeySet before = write;
    rz::FillKeySet(&read, b, 0);
    EXPECT_EQ(0, std::memcmp(&before, &write, sizeof before));
    EXPECT_NE(0, std::memcmp(&read, &write, sizeof before));
}

}  // namespace
