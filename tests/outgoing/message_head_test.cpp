// The head's character conversions of store texts (code page 852): UTF-8
// for the extended parameters of attachment names, and ISO-8859-1 for
// charset code 5, each byte checked against iconv.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "outgoing/message_head.h"
#include "support/iconv_oracle.h"

namespace {

std::string Iconv(const std::string& bytes, const char* from, const char* to) {
    std::string out;
    EXPECT_TRUE(rztest::IconvConvert(from, to, bytes, &out)) << from << " -> " << to;
    return out;
}

TEST(MessageHead, StoreTextsBecomeUtf8ByteForByteAsIconvConvertsThem) {
    std::string all;
    for (int b = 1; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(rz::Utf8OfStore(one), Iconv(one, "CP852", "UTF-8")) << "byte " << b;
        all += one;
    }
    EXPECT_EQ(rz::Utf8OfStore(all), Iconv(all, "CP852", "UTF-8"));
    // A NUL (which no C text carries) is no character of a name.
    EXPECT_EQ(rz::Utf8OfStore(std::string(1, '\0')), "?");
    EXPECT_EQ(rz::Utf8OfStore(""), "");
}

TEST(MessageHead, CharsetCodeFiveKeepsWhatLatin1HasAndReplacesTheRest) {
    for (int b = 0x80; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        std::string latin1;
        bool has = rztest::IconvConvert("CP852", "ISO-8859-1", one, &latin1);
        uint8_t out = rz::OutputByte(5, static_cast<uint8_t>(b));
        if (has) {
            ASSERT_EQ(latin1.size(), 1u) << "byte " << b;
            EXPECT_EQ(out, static_cast<uint8_t>(latin1[0])) << "byte " << b;
        } else {
            EXPECT_LT(out, 0x80) << "byte " << b;   // a look-alike or "?"
        }
    }
}

}  // namespace
