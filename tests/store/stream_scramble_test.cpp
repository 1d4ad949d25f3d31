// The stream scrambling against the byte formula of the stored files, taken
// one byte at a time, over key lengths, offsets near the 64 KiB steps of the
// high part and the 32-bit wrap, and pieces of many sizes.
#include "store/stream_scramble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Reference for one byte: XOR with the key byte for the position, add the position, then XOR with
// its high half, cutting to 8 bits. With key {2, 0x10, 0x20}, position 65539 and byte 0x01, the
// key byte is 0x20, the sum ends in 0x24 and the high half 1 makes it 0x25. The length must be at
// least 1, as it is the divisor.
uint8_t FormulaByte(const uint8_t* key, uint32_t pos, uint8_t b) {
    int len = static_cast<int8_t>(key[0]);
    uint8_t s = static_cast<uint8_t>((b ^ key[1 + pos % static_cast<uint32_t>(len)]) + pos);
    return static_cast<uint8_t>(s ^ (pos >> 16));
}

TEST(StreamScramble, MatchesTheStoredByteFormula) {
    std::mt19937 random(7);
    // From 65530, a size of 7 just reaches the step at 65536; from 0xFFFFFFF0, the position wraps
    // to 0 after 16 bytes.
    const uint32_t starts[] = {0, 1, 4095, 65530, 65536, 131071, 0x7FFFFFF0u, 0xFFFFFFF0u};
    const size_t sizes[] = {0, 1, 7, 4096, 4097, 9000, 70000};
    for (int len = 1; len <= 16; ++len) {
        uint8_t key[17] = {static_cast<uint8_t>(len)};
        for (int i = 1; i <= len; ++i) key[i] = static_cast<uint8_t>(random());
        for (uint32_t start : starts) {
            for (size_t size : sizes) {
                std::vector<uint8_t> plain(size);
                for (auto& b : plain) b = static_cast<uint8_t>(random());
                std::vector<uint8_t> data = plain;
                rz::ScrambleStream(key, start, data.data(), data.size());
                // Counting mismatches gives one failure per case instead of up to 70000.
                size_t wrong = 0;
                for (size_t i = 0; i < size; ++i)
                    if (data[i] != FormulaByte(key, start + static_cast<uint32_t>(i), plain[i])) ++wrong;
                EXPECT_EQ(0u, wrong) << "len " << len << " start " << start << " size " << size;
                rz::UnscrambleStream(key, start, data.data(), data.size());
                EXPECT_EQ(plain, data) << "len " << len << " start " << start << " size " << size;
            }
        }
    }
}

TEST(StreamScramble, AKeyWithoutBytesLeavesTheDataAlone) {
    // Read as a signed byte, these counts are 0, -128 and -1.
    for (uint8_t count : {uint8_t{0}, uint8_t{0x80}, uint8_t{0xFF}}) {
        uint8_t key[17] = {count, 1, 2, 3};
        std::vector<uint8_t> data = {1, 2, 3, 4, 5};
        rz::ScrambleStream(key, 10, data.data(), data.size());
        rz::UnscrambleStream(key, 10, data.data(), data.size());
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}), data);
        // Scrambling alone is checked too, since a matching pair of calls would hide a change.
        rz::ScrambleStream(key, 10, data.data(), data.size());
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}), data);
    }
}

}  // namespace
