// explode_test.cpp - our decoder reads StormLib's implode output in both
// codings and all dictionary sizes, and stops cleanly on damaged streams.
#include <gtest/gtest.h>

#include "implode_oracle.h"
#include "store/explode.h"

using rztest::BinaryInput;
using rztest::TextInput;

namespace {

TEST(ExplodeTest, ReadsStormLibOutput) {
    std::vector<std::string> inputs = {"q", "hello hello hello hello", std::string(5000, '\0'),
                                       TextInput(3000, 1), TextInput(150000, 2), BinaryInput(150000, 3),
                                       BinaryInput(8193, 4)};
    for (const auto& data : inputs) {
        for (unsigned type : {0u, 1u}) {
            for (unsigned dict : {1024u, 2048u, 4096u}) {
                SCOPED_TRACE("size " + std::to_string(data.size()) + " type " + std::to_string(type) +
                             " dict " + std::to_string(dict));
                std::string packed, back;
                ASSERT_EQ(rztest::StormImplode(data, type, dict, &packed), 0u);
                ASSERT_EQ(rztest::OurExplode(packed, &back), rz::kExplodeOk);
                EXPECT_TRUE(back == data) << back.size() << " / " << data.size();
            }
        }
    }
}

TEST(ExplodeTest, DamagedStreamsStopWithACode) {
    std::string data = TextInput(20000, 5), packed, back;
    ASSERT_EQ(rztest::StormImplode(data, 1, 4096, &packed), 0u);

    EXPECT_EQ(rztest::OurExplode("", &back), rz::kExplodeBadData);
    EXPECT_EQ(rztest::OurExplode(std::string("\x01", 1), &back), rz::kExplodeBadData);
    EXPECT_EQ(rztest::OurExplode(std::string("\x02\x06\x00\x00", 4), &back), rz::kExplodeBadCoding);
    EXPECT_EQ(rztest::OurExplode(std::string("\x00\x07\x00\x00", 4), &back), rz::kExplodeBadDictionary);

    // Truncated: what was restored is a prefix of the input.
    EXPECT_EQ(rztest::OurExplode(packed.substr(0, packed.size() / 2), &back), rz::kExplodeBadData);
    EXPECT_GT(back.size(), 0u);
    EXPECT_EQ(data.compare(0, back.size(), back), 0);

    // A match at the very start refers to bytes before the output: flag 1,
    // length class 1 (length 3, code 11), distance class 0, low bits.
    EXPECT_EQ(rztest::OurExplode(std::string("\x00\x06\x07\x00\x00", 5), &back), rz::kExplodeBadData);

    // Garbage after a valid header: any code, never a crash or a hang.
    for (uint32_t seed = 1; seed < 200; ++seed) {
        std::string junk = BinaryInput(3000, seed);
        junk[0] = static_cast<char>(seed & 1);
        junk[1] = static_cast<char>(4 + seed % 3);
        int code = rztest::OurExplode(junk, &back);
        EXPECT_TRUE(code == rz::kExplodeOk || code == rz::kExplodeBadData) << code;
    }
}

TEST(ExplodeTest, StopsAtTheEndCodeAndReportsWriteFailures) {
    std::string packed, back;
    ASSERT_EQ(rztest::StormImplode("abcabcabc", 0, 1024, &packed), 0u);
    EXPECT_EQ(rztest::OurExplode(packed + "trailing bytes", &back), rz::kExplodeOk);
    EXPECT_EQ(back, "abcabcabc");

    alignas(8) static uint8_t work[rz::kExplodeWorkSize];
    struct Src {
        std::string s;
        size_t pos = 0;
    } src{packed};
    auto reader = [](void* c, uint8_t* b, unsigned n) {
        auto* s = static_cast<Src*>(c);
        unsigned k = static_cast<unsigned>(std::min<size_t>(n, s->s.size() - s->pos));
        memcpy(b, s->s.data() + s->pos, k);
        s->pos += k;
        return static_cast<int>(k);
    };
    auto failingWrite = [](void*, const uint8_t*, unsigned) { return 1; };
    EXPECT_EQ(rz::Explode(work, reader, failingWrite, &src), rz::kExplodeAborted);
}

}  // namespace
