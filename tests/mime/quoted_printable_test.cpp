// Tests of quoted-printable encoding (the module's own line rules) and
// decoding.
#include "mime/quoted_printable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "mime_helpers.h"

namespace {

using mimetest::RunCodec;

std::string Encode(const std::string& input, int charsetCode = 255) {
    return RunCodec(input, [&](int in, rz::BufferedFile* r, int out, rz::BufferedFile* w) {
        return rz::QpEncodeFile(in, r, out, w, charsetCode);
    });
}

std::string Decode(const std::string& input, int* result = nullptr, const char* boundary = "", int mode = 0) {
    return RunCodec(input, [&](int in, rz::BufferedFile* r, int out, rz::BufferedFile* w) {
        return rz::QpDecodePart(in, r, out, w, boundary, mode);
    }, result);
}

TEST(QpEncode, ModuleLineRules) {
    struct Case {
        std::string input;
        std::string output;
    } cases[] = {
        {"a b \n", "a b =\n\n"},
        {"a\t\n", "a\t=\n\n"},
        {".x\n.y\n", ".x\n=2Ey\n"},             // only a "." after LF is escaped
        {"a=b", "a=3Db"},
        {"\x7f\x80", "\x7f=80"},
        {"a\r\nb\r\n", "a\nb\n"},                 // CR LF is one line end
        {"a\rb", "a=0Db"},                        // a lone CR is escaped
        {"a\r", "a=0D"},
        {"\r\r\n", "=0D\n"},
        {std::string("\x01\x1f\x00z", 4), "=01=1F=00z"},
        {"end ", "end =\n"},                      // blanks at the very end are protected too
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Encode(c.input), c.output) << c.input;
}

TEST(QpEncode, LongLinesAreCutAt72) {
    std::string input(200, 'x');
    std::string expected = std::string(72, 'x') + "=\n" + std::string(72, 'x') + "=\n" + std::string(56, 'x');
    EXPECT_EQ(Encode(input), expected);
    // Escapes near the end of a line: no line over 75 characters before LF.
    std::string mixed;
    for (int i = 0; i < 500; ++i) mixed += (i % 3 ? 'a' : '\xe9');
    std::istringstream lines(Encode(mixed + "\n"));
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 75u) << line;
}

TEST(QpEncode, ConvertsWithTheCharsetCodeFirst) {
    EXPECT_EQ(Encode("\x9F\n", 4), "=E8\n");   // store c-caron to ISO-8859-2
    EXPECT_EQ(Encode("\x9F\n", 0), "c\n");     // transliterated
    EXPECT_EQ(Encode("\xFE\n", 3), " =\n\n");  // code 3 turns 0xFE into a space, which is then protected
}

TEST(QpDecode, Lines) {
    struct Case {
        std::string input;
        std::string output;
    } cases[] = {
        {"abc=\ndef\n", "abcdef\r\n"},
        {"a=3Db\n", "a=b\r\n"},
        {"a= b\n", "a= b\r\n"},
        {"a=3db\n", "a=b\r\n"},               // lower-case digits
        {"trail  \t\n", "trail\r\n"},          // trailing white space removed
        {"x=A b\n", "x= b\r\n"},               // a digit before a non-digit is dropped
        {"x=GZ\n", "x#\r\n"},                  // letters beyond F count on from 16
        {"x=4\n", "x=4\r\n"},                  // an escape cut by the line end is kept
        {"soft =\nend\n", "soft end\r\n"},
    };
    for (const Case& c : cases) {
        int result = 99;
        EXPECT_EQ(Decode(c.input, &result), c.output) << c.input;
        EXPECT_EQ(result, 0);
    }
}

TEST(QpDecode, BoundariesModesAndLongLines) {
    int result;
    // The line end before a boundary belongs to the boundary.
    EXPECT_EQ(Decode("a\n--b\nc\n", &result, "b"), "a");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Decode("a\n\n--b--\n", &result, "b"), "a\r\n");
    EXPECT_EQ(result, 2);
    EXPECT_EQ(Decode("=E8=8A\n", &result, "", 1), "\x9F\x20\r\n");
    EXPECT_EQ(Decode("=8A\xE8\n", &result, "", 2), "\xE6\x9F\r\n");
    // A line longer than the RFC allows is still decoded whole.
    std::string longLine(1000, 'q');
    EXPECT_EQ(Decode(longLine + "\n", &result), longLine + "\r\n");
}

TEST(QuotedPrintable, EncoderOutputDecodesToTheInput) {
    std::string input;
    for (int i = 0; i < 3000; ++i) {
        unsigned char c = static_cast<unsigned char>((i * 37) % 256);
        input += (c == '\r') ? 'r' : static_cast<char>(c);
        if (i % 90 == 0) input += '\n';
    }
    input += '\n';
    std::string decoded = Decode(Encode(input));
    std::string expected;
    for (char c : input) {
        if (c == '\n') expected += '\r';
        expected += c;
    }
    EXPECT_TRUE(decoded == expected);
}

}  // namespace
