// implode_test.cpp - the implode encoder against StormLib's explode, and
// both codings and all dictionary sizes round trip through our decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "implode_oracle.h"
#include "store/implode.h"

using rztest::BinaryInput;
using rztest::TextInput;

namespace {

struct Case {
    const char* name;
    std::string data;
};

std::vector<Case> Inputs() {
    std::vector<Case> v;
    v.push_back({"one byte", "x"});
    v.push_back({"two bytes", "ab"});
    v.push_back({"three equal", "aaa"});
    v.push_back({"run 10000", std::string(10000, 'z')});
    v.push_back({"all byte values", [] {
                     std::string s;
                     for (int r = 0; r < 3; ++r)
                         for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
                     return s;
                 }()});
    v.push_back({"text 100k", TextInput(100 * 1024, 1)});
    v.push_back({"text 4095", TextInput(4095, 2)});
    v.push_back({"text 9217", TextInput(9217, 3)});
    v.push_back({"binary 1000", BinaryInput(1000, 4)});
    v.push_back({"binary 70000", BinaryInput(70000, 5)});
    // Repeats exactly 4096 and 4097 bytes back: the dictionary's edge.
    std::string edge = BinaryInput(4096, 6);
    v.push_back({"repeat at 4096", edge + edge + edge.substr(0, 600)});
    std::string edge2 = BinaryInput(4097, 7);
    v.push_back({"repeat at 4097", edge2 + edge2});
    return v;
}

TEST(ImplodeTest, OutputExplodesWithStormLibToTheInput) {
    for (const auto& c : Inputs()) {
        for (int coding : {rz::kImplodeBinary, rz::kImplodeAscii}) {
            for (unsigned dict : {1024u, 2048u, 4096u}) {
                SCOPED_TRACE(std::string(c.name) + " coding " + std::to_string(coding) + " dict " +
                             std::to_string(dict));
                std::string packed, back;
                ASSERT_EQ(rztest::OurImplode(c.data, coding, dict, &packed), rz::kImplodeOk);
                ASSERT_GE(packed.size(), 2u);
                EXPECT_EQ(static_cast<unsigned char>(packed[0]), coding);
                EXPECT_EQ(static_cast<unsigned char>(packed[1]), dict == 1024 ? 4 : dict == 2048 ? 5 : 6);
                ASSERT_EQ(rztest::StormExplode(packed, &back), 0u);
                EXPECT_TRUE(back == c.data) << "sizes " << back.size() << " / " << c.data.size();
                ASSERT_EQ(rztest::OurExplode(packed, &back), 0);
                EXPECT_TRUE(back == c.data);
            }
        }
    }
}

TEST(ImplodeTest, EmptyInputGivesTheEndCodeOnly) {
    std::string packed, back;
    ASSERT_EQ(rztest::OurImplode("", rz::kImplodeAscii, 4096, &packed), rz::kImplodeOk);
    // Header and the 16 bits of the end code.
    EXPECT_EQ(packed.size(), 4u);
    EXPECT_EQ(rztest::OurExplode(packed, &back), 0);
    EXPECT_TRUE(back.empty());
    // StormLib's explode refuses a stream of no data with its "bad data" code.
    std::string storm;
    ASSERT_EQ(rztest::StormImplode("", 1, 4096, &storm), 0u);
    EXPECT_EQ(storm, packed);
    EXPECT_EQ(rztest::StormExplode(packed, &back), 3u);
}

TEST(ImplodeTest, CompressesAboutAsWellAsStormLib) {
    // Not a speed or size goal, only a check that matches are found at all
    // distances: within a quarter of StormLib's size on text and binary.
    for (const auto& data : {TextInput(200000, 9), BinaryInput(200000, 10)}) {
        std::string ours, storm;
        ASSERT_EQ(rztest::OurImplode(data, rz::kImplodeAscii, 4096, &ours), 0);
        ASSERT_EQ(rztest::StormImplode(data, 1, 4096, &storm), 0u);
        EXPECT_LT(ours.size(), storm.size() * 5 / 4) << ours.size() << " vs " << storm.size();
    }
    std::string run(100000, 'a'), packed;
    ASSERT_EQ(rztest::OurImplode(run, rz::kImplodeBinary, 4096, &packed), 0);
    EXPECT_LT(packed.size(), 800u);
}

TEST(ImplodeTest, OutputDependsOnTheInputOnlyNotOnHowItArrives) {
    // The archive's trial and its final compression read the same bytes in
    // different pieces; the stream must come out the same byte for byte.
    struct Src {
        const std::string* s;
        size_t pos;
        unsigned piece;
        std::string out;
    };
    auto reader = [](void* c, uint8_t* b, unsigned n) {
        auto* s = static_cast<Src*>(c);
        size_t k = std::min<size_t>({n, s->piece, s->s->size() - s->pos});
        std::memcpy(b, s->s->data() + s->pos, k);
        s->pos += k;
        return static_cast<int>(k);
    };
    auto writer = [](void* c, const uint8_t* d, unsigned n) {
        static_cast<Src*>(c)->out.append(reinterpret_cast<const char*>(d), n);
        return 0;
    };
    alignas(8) static uint8_t work[rz::kImplodeWorkSize];
    for (const std::string& data : {TextInput(50000, 21), BinaryInput(30000, 22)}) {
        std::string reference;
        ASSERT_EQ(rztest::OurImplode(data, rz::kImplodeAscii, 4096, &reference), rz::kImplodeOk);
        for (unsigned piece : {1u, 7u, 2048u, 100000u}) {
            Src src{&data, 0, piece, {}};
            // A work area left dirty by the previous run must not matter.
            std::memset(work, static_cast<int>(piece), sizeof work);
            ASSERT_EQ(rz::Implode(work, reader, writer, &src, rz::kImplodeAscii, 4096), rz::kImplodeOk);
            EXPECT_TRUE(src.out == reference) << "piece " << piece;
        }
    }
    // A reader claiming more bytes than asked for is a failure, not an overrun.
    auto liar = [](void*, uint8_t*, unsigned n) { return static_cast<int>(n) + 1; };
    Src unused{nullptr, 0, 0, {}};
    EXPECT_EQ(rz::Implode(work, liar, writer, &unused, rz::kImplodeBinary, 4096), rz::kImplodeAborted);
}

TEST(ImplodeTest, RefusesBadParametersAndReportsCallbackFailures) {
    std::string out;
    EXPECT_EQ(rztest::OurImplode("abc", rz::kImplodeBinary, 3000, &out), rz::kImplodeBadDictionary);
    EXPECT_EQ(rztest::OurImplode("abc", 7, 4096, &out), rz::kImplodeBadCoding);

    alignas(8) static uint8_t work[rz::kImplodeWorkSize];
    auto failingRead = [](void*, uint8_t*, unsigned) { return -1; };
    auto sink = [](void*, const uint8_t*, unsigned) { return 0; };
    EXPECT_EQ(rz::Implode(work, failingRead, sink, nullptr, rz::kImplodeBinary, 4096), rz::kImplodeAborted);
    auto reader = [](void* c, uint8_t* b, unsigned n) {
        auto* left = static_cast<size_t*>(c);
        unsigned k = static_cast<unsigned>(std::min<size_t>(n, *left));
        for (unsigned i = 0; i < k; ++i) b[i] = static_cast<uint8_t>(i * 37);
        *left -= k;
        return static_cast<int>(k);
    };
    auto failingWrite = [](void*, const uint8_t*, unsigned) { return 1; };
    size_t left = 100000;
    EXPECT_EQ(rz::Implode(work, reader, failingWrite, &left, rz::kImplodeBinary, 4096), rz::kImplodeAborted);
}

}  // namespace
