// cp1250.h - the module's texts in Windows-1250.
//
// Sources are UTF-8; every text that reaches the host, a log or a trace is
// Windows-1250.  CZ("...") converts a literal once, at compile time, into a
// static Windows-1250 array; Utf8FromCp1250 is for the command line's output.
#pragma once

#include <cstddef>
#include <string>

namespace rz {

namespace cp1250_detail {

// The Unicode code points of bytes 0x80..0xFF (0 for the undefined ones).
inline constexpr char16_t kHigh[128] = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021, 0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

template <size_t N>
struct Utf8Literal {
    char text[N];
    constexpr Utf8Literal(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

constexpr char ByteOf(char32_t cp) {
    if (cp < 0x80) return static_cast<char>(cp);
    for (int i = 0; i < 128; ++i)
        if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
    return '?';
}

template <Utf8Literal L>
struct Converted {
    static constexpr size_t Length() {
        size_t n = 0;
        for (size_t i = 0; i + 1 < sizeof(L.text);) {
            unsigned char c = static_cast<unsigned char>(L.text[i]);
            i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            ++n;
        }
        return n;
    }
    struct Array {
        char data[Length() + 1];
    };
    static constexpr Array Make() {
        Array a{};
        size_t o = 0;
        for (size_t i = 0; i + 1 < sizeof(L.text);) {
            unsigned char c = static_cast<unsigned char>(L.text[i]);
            char32_t cp;
            if (c < 0x80) {
                cp = c;
                i += 1;
            } else if (c < 0xE0) {
                cp = ((c & 0x1F) << 6) | (L.text[i + 1] & 0x3F);
                i += 2;
            } else if (c < 0xF0) {
                cp = ((c & 0x0F) << 12) | ((L.text[i + 1] & 0x3F) << 6) | (L.text[i + 2] & 0x3F);
                i += 3;
            } else {
                cp = '?';
                i += 4;
            }
            a.data[o++] = ByteOf(cp);
        }
        a.data[o] = 0;
        return a;
    }
    static constexpr Array value = Make();
};

}  // namespace cp1250_detail

// Windows-1250 form of a UTF-8 literal, converted at compile time.
#define CZ(literal) (::rz::cp1250_detail::Converted<::rz::cp1250_detail::Utf8Literal(literal)>::value.data)

std::string Utf8FromCp1250(const char* text);
std::string Cp1250FromUtf8(const char* text);
// Appends the UTF-8 form of one code point (below 0x10000).
void AppendUtf8(std::string* out, char32_t codePoint);  // '?' for what Windows-1250 lacks

}  // namespace rz
