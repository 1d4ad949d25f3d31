// Windows-1250 conversions, checked byte by byte against iconv.
#include "common/cp1250.h"

#include <gtest/gtest.h>

#include <string>

#include "support/iconv_oracle.h"

namespace {

// Converts with the C library's iconv; false when it refuses the input.
bool Iconv(const char* to, const char* from, const std::string& text, std::string* out) {
    return rztest::IconvConvert(from, to, text, out);
}

TEST(Cp1250, EveryByteMatchesIconv) {
    for (int b = 1; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b));
        std::string expected;
        bool defined = Iconv("UTF-8", "WINDOWS-1250", byte, &expected);
        std::string utf8 = rz::Utf8FromCp1250(byte.c_str());
        if (!defined) {
            EXPECT_EQ(utf8, "?") << b;
            continue;
        }
        EXPECT_EQ(utf8, expected) << b;
        EXPECT_EQ(rz::Cp1250FromUtf8(utf8.c_str()), byte) << b;
    }
}

TEST(Cp1250, CompileTimeLiteralsEqualTheRunTimeConversion) {
    std::string expected;
    ASSERT_TRUE(Iconv("WINDOWS-1250", "UTF-8", "Chyba při zápisu do výstupního souboru.", &expected));
    EXPECT_EQ(std::string(CZ("Chyba při zápisu do výstupního souboru.")), expected);
    EXPECT_EQ(rz::Cp1250FromUtf8("Chyba při zápisu do výstupního souboru."), expected);
    EXPECT_EQ(rz::Utf8FromCp1250(expected.c_str()), "Chyba při zápisu do výstupního souboru.");
    EXPECT_EQ(std::string(CZ("ŽLUŤOUČKÝ KŮŇ €")), "\x8ELU\x8DOU\xC8K\xDD K\xD9\xD2 \x80");
}

TEST(Cp1250, WhatTheCodePageLacksBecomesAQuestionMark) {
    struct Case {
        const char* utf8;
        const char* cp1250;
    } cases[] = {
        {"日本", "??"},          // not in the code page
        {"a\xC3", "a?"},         // cut short at the end
        {"\xC3(", "?("},         // lead byte without its continuation
        {"\x80x", "?x"},         // a lone continuation byte
        {"\xC0\xAF", "??"},      // overlong form of '/'
        {"\xF0\x9F\x98\x80!", "?!"},  // outside the basic plane
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rz::Cp1250FromUtf8(c.utf8), c.cp1250) << c.utf8;
    EXPECT_EQ(rz::Utf8FromCp1250(nullptr), "");
    EXPECT_EQ(rz::Cp1250FromUtf8(nullptr), "");
}

}  // namespace
