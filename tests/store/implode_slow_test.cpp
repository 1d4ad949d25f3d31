// implode_slow_test.cpp - multi-megabyte inputs through our encoder and
// decoder and StormLib's, in both directions.
#include <gtest/gtest.h>

#include "implode_oracle.h"
#include "store/explode.h"
#include "store/implode.h"

namespace {

TEST(ImplodeSlowTest, MegabytesRoundTripBothWays) {
    // The sizes, 3145745 and 4194301 bytes, are not multiples of the 4096-byte dictionary, so both
    // inputs end in a partial block.
    std::vector<std::string> inputs = {rztest::TextInput(3 * 1024 * 1024 + 17, 11),
                                       rztest::BinaryInput(4 * 1024 * 1024 - 3, 12)};
    for (const auto& data : inputs) {
        for (int coding : {0, 1}) {
            SCOPED_TRACE("size " + std::to_string(data.size()) + " coding " + std::to_string(coding));
            std::string packed, back;
            ASSERT_EQ(rztest::OurImplode(data, coding, 4096, &packed), rz::kImplodeOk);
            ASSERT_EQ(rztest::StormExplode(packed, &back), 0u);
            // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of data.
            EXPECT_TRUE(back == data);
            ASSERT_EQ(rztest::OurExplode(packed, &back), rz::kExplodeOk);
            EXPECT_TRUE(back == data);

            // packed is reused for the opposite direction. The two encoders may choose different
            // matches, so their streams are not compared, only what they decode to.
            ASSERT_EQ(rztest::StormImplode(data, static_cast<unsigned>(coding), 4096, &packed), 0u);
            ASSERT_EQ(rztest::OurExplode(packed, &back), rz::kExplodeOk);
            EXPECT_TRUE(back == data);
        }
    }
}

}  // namespace
