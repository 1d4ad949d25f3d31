// Tests of base64 encoding of files and decoding of parts and texts.
#include "mime/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "mime/charsets.h"
#include "mime_helpers.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

using mimetest::RunCodec;

std::string Encode(const std::string& input, bool crlf = false) {
    return RunCodec(input, [](int in, rz::BufferedFile* r, int out, rz::BufferedFile* w) {
        return rz::Base64EncodeFile(in, r, out, w);
    }, nullptr, crlf);
}

std::string Decode(const std::string& input, int* result, const char* boundary = "", int mode = 0) {
    return RunCodec(input, [&](int in, rz::BufferedFile* r, int out, rz::BufferedFile* w) {
        return rz::Base64DecodePart(in, r, out, w, boundary, mode);
    }, result);
}

TEST(Base64Encode, LineLayoutAndPadding) {
    EXPECT_EQ(Encode(""), "");
    EXPECT_EQ(Encode("a"), "YQ==\n");
    EXPECT_EQ(Encode("ab"), "YWI=\n");
    EXPECT_EQ(Encode("abc", true), "YWJj\r\n");
    std::string e45 = Encode(std::string(45, 'x'));
    EXPECT_EQ(e45.size(), 61u);
    EXPECT_EQ(e45.find('\n'), 60u);
    std::string e46 = Encode(std::string(46, 'x'));
    EXPECT_EQ(e46.substr(61), "eA==\n");
    EXPECT_EQ(Encode(std::string("\xff\xfe\x00", 3)), "//4A\n");
}

TEST(Base64Decode, ResultsAndBoundaries) {
    struct Case {
        std::string input;
        const char* boundary;
        int result;
        std::string output;
    } cases[] = {
        {"YWJj\nZGVm\n", "", 0, "abcdef"},
        {"YWJj\r\nZA==\r\nignored\r\n", "", 0, "abcd"},      // "=" ends the decoding
        {"YWJjZA==ZGVm\n", "", 0, "abcd"},                     // also inside a line
        {"YWJj\nZA\n", "", -2, "abcd"},                       // incomplete without "="
        {"YWJj\n--b\nYWJj\n", "b", 1, "abc"},
        {"YWJj\n--b--\n", "b", 2, "abc"},
        {"YWJj\n--b \t\nYWJj\n", "b", 1, "abc"},              // boundary with trailing blanks
        {"YWJj\n--b--  \n", "b", 2, "abc"},
        {"YWJj\n-- !\nZGVm\n", "b", 0, "abcdef"},              // a line of foreign characters only
        {"YWJj\n--c\n", "b", 0, "abc"},                         // not our boundary: "-" skipped, "c" dangles
        {"\nYWJj\n\n", "", 0, "abc"},                          // empty lines are fine
        {"YW\nJj\n", "", 0, "abc"},                            // groups may straddle lines
        {"", "", 0, ""},
        {"   \n\t\n", "", 0, ""},
    };
    for (const Case& c : cases) {
        int result = 99;
        std::string out = Decode(c.input, &result, c.boundary);
        EXPECT_EQ(result, c.result) << c.input;
        EXPECT_EQ(out, c.output) << c.input;
    }
}

// A body as Python's email package writes it (MIMEApplication of a code page
// 852 text: lines of 76 characters, "=" padding), and the shapes real mail
// gives such bodies on the way: trailing blanks and tabs, CR LF, stray CRs,
// indented lines, blank lines, 8-bit junk.  Nothing outside the alphabet may
// stop the decoding or reach the output, and the result must match what
// Python's email package decodes from the same bytes.
TEST(Base64Decode, RealMailShapesDecodeLikePythonsEmailPackage) {
    const std::string l1 = "UP2hbGnnIKdsdZxvdZ9r7CBrheUgo3DYbCDUoGJlbHNrgiCiZHkuIFD9oWxp5yCnbHWcb3Wfa+wg";
    const std::string l2 = "a4XlIKNw2Gwg1KBiZWxza4IgomR5LiBQ/aFsaecgp2x1nG91n2vsIGuF5SCjcNhsINSgYmVsc2uC";
    const std::string l3 = "IKJkeS4g";
    const std::string text = "P\xFD\xA1li\xE7 \xA7lu\x9Cou\x9Fk\xEC k\x85\xE5 \xA3p\xD8l \xD4\xA0\x62\x65lsk\x82 \xA2\x64y. ";
    const std::string expected = text + text + text;
    struct Case {
        const char* what;
        std::string input;
        int result;
    } cases[] = {
        {"as written", l1 + "\n" + l2 + "\n" + l3 + "\n", 0},
        {"CR LF", l1 + "\r\n" + l2 + "\r\n" + l3 + "\r\n", 0},
        {"trailing blanks", l1 + " \n" + l2 + "  \n" + l3 + " \n", 0},
        {"trailing tab and CR LF", l1 + "\t\r\n" + l2 + " \t\r\n" + l3 + "\r\n", 0},
        {"indented", "  " + l1 + "\n\t" + l2 + "\n " + l3 + "\n", 0},
        {"blank lines between", l1 + "\n\n" + l2 + "\n \n" + l3 + "\n\n", 0},
        {"blank inside a line", l1.substr(0, 30) + " " + l1.substr(30) + "\n" + l2 + "\n" + l3 + "\n", 0},
        {"stray CR", l1.substr(0, 10) + "\r" + l1.substr(10) + "\n" + l2 + "\n" + l3 + "\n", 0},
        {"8-bit junk", l1 + "\xA0\n" + l2 + "\x85\n" + l3 + "\n", 0},
        {"no final line end", l1 + "\n" + l2 + "\n" + l3, 0},
        {"one line", l1 + l2 + l3 + " \r\n", 0},
    };
    bool python = mimetest::HaveDebianPython();
    for (const Case& c : cases) {
        int result = 99;
        std::string out = Decode(c.input, &result);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(mimetest::Hex(out), mimetest::Hex(expected)) << c.what;
        if (!python) continue;
        bool ok = true;
        std::string oracle = mimetest::RunOracle("base64", c.input, &ok);
        ASSERT_TRUE(ok) << c.what;
        EXPECT_EQ(mimetest::Hex(out) + "\n", oracle) << c.what;
    }
    // Padded data: what follows "=" on its line and after is not data.
    int result = 99;
    std::string padded = "YWI= Zm9v\nYmFy\n";
    EXPECT_EQ(Decode(padded, &result), "ab");
    EXPECT_EQ(result, 0);
    if (python) {
        bool ok = true;
        EXPECT_EQ(mimetest::RunOracle("base64", padded, &ok), mimetest::Hex("ab") + "\n");
    }
}

// A multipart body whose base64 part has untidy lines: the decoder still
// stops at the part's boundary, so the parts after it stay the walker's.
TEST(Base64Decode, UntidyLinesStillStopAtTheBoundary) {
    std::string body =
        "YWJj \r\n"
        "ZGVm\t\r\n"
        "--frontier \r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "next part\r\n"
        "--frontier--\r\n";
    int result = 99;
    EXPECT_EQ(Decode(body, &result, "frontier"), "abcdef");
    EXPECT_EQ(result, 1);
}

TEST(Base64Decode, OneHugeLineIsDecodedWhole) {
    std::string input = mimetest::RandomBytes(300000, 5);
    std::string encoded = Encode(input);
    std::string oneLine;
    for (char c : encoded)
        if (c != '\n') oneLine += c;
    int result = 99;
    std::string decoded = Decode(oneLine + "\r\n--b--\r\n", &result, "b");
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(decoded == input);
    // A boundary-like text inside a long line is no boundary.
    std::string tail = std::string(8192, 'A') + "--b";  // "--b" starts the second piece
    EXPECT_EQ(Decode(tail + "\n", &result, "b").size(), 8192u / 4 * 3);  // "-" skipped, "b" dangles
    EXPECT_EQ(result, 0);
}

// Lines of every length (groups straddling lines, lines a multiple of four
// long and not), LF, CR LF and lone CR ends, blanks around the data, and
// lines crossing the reader's 8192-byte blocks at every offset: the bytes
// come out whole and as Python's email package decodes them, with and
// without a conversion, and the boundary after them is still found.
TEST(Base64Decode, LinesOfEveryShapeAcrossTheReadersBlocks) {
    std::string input = mimetest::RandomBytes(60000, 11);
    std::string all;
    for (char c : Encode(input))
        if (c != '\n') all += c;
    const char* ends[] = {"\n", "\r\n", "\r", "\r\n", "\n", " \r\n", "\t\n"};
    std::string body = "   " + all.substr(0, 76) + "\r\n";  // the first line sets the length
    unsigned step = 1;
    for (size_t at = 76; at < all.size();) {
        step = step * 1103515245u + 12345u;
        size_t length = 1 + (step >> 16) % 190;
        body += (step >> 8) % 9 == 0 ? " " : "";
        body += all.substr(at, length);
        body += ends[(step >> 12) % 7];
        at += length;
    }
    int result = 99;
    std::string out = Decode(body + "--b--\r\n", &result, "b");
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(out == input) << out.size() << " of " << input.size() << " bytes";
    std::string converted = Decode(body, &result, "", 1);
    ASSERT_EQ(converted.size(), input.size());
    EXPECT_EQ(converted[0], static_cast<char>(rz::ConvertByMode(1, static_cast<uint8_t>(input[0]))));
    if (mimetest::HaveDebianPython()) {
        bool ok = true;
        std::string oracle = mimetest::RunOracle("base64", body, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(oracle == mimetest::Hex(input) + "\n");
    }
}

TEST(Base64Decode, ConvertsWithTheMode) {
    int result;
    EXPECT_EQ(Decode("6Ik=\n", &result, "", 1), "\x9F\x20");  // ISO-8859-2 c-caron, C1 control
    EXPECT_EQ(Decode("ioQ=\n", &result, "", 2), "\xE6\"");     // Windows-1250 S-caron, low quote
    EXPECT_EQ(Decode("6Ik=\n", &result, "", 0), "\xE8\x89");
}

TEST(Base64Decode, WriteFailureIsMinus3) {
    rztest::TempDir dir;
    rztest::WriteFileBytes(dir / "in", "YWJj\n");
    rztest::WriteFileBytes(dir / "out", "");
    int in = plat::Open((dir / "in").c_str(), plat::kRdOnly);
    int out = plat::Open((dir / "out").c_str(), plat::kRdOnly);
    static rz::BufferedFile r, w;
    rz::ReaderInit(&r, 0);
    rz::WriterInit(&w, 0, 0);
    EXPECT_EQ(rz::Base64DecodePart(in, &r, out, &w, "", 0), -3);
    rz::ReaderInit(&r, 0);
    rz::WriterInit(&w, 0, 0);
    plat::Seek(in, 0, SEEK_SET);
    EXPECT_EQ(rz::Base64EncodeFile(in, &r, out, &w), 3);
    plat::Close(in);
    plat::Close(out);
}

TEST(Base64DecodeText, Results) {
    char buffer[16];
    size_t n = 0;
    EXPECT_EQ(rz::Base64DecodeText("YWJj", buffer, sizeof buffer, 0, &n), 0);
    EXPECT_EQ(std::string(buffer, n), "abc");
    EXPECT_EQ(rz::Base64DecodeText("YWI=", buffer, sizeof buffer, 0, &n), 0);
    EXPECT_EQ(std::string(buffer, n), "ab");
    EXPECT_EQ(rz::Base64DecodeText("YWI", buffer, sizeof buffer, 0, &n), -2);
    EXPECT_EQ(std::string(buffer, n), "ab");
    EXPECT_EQ(rz::Base64DecodeText("YW Jj", buffer, sizeof buffer, 0, &n), 0);  // a foreign character ends it
    EXPECT_EQ(std::string(buffer, n), "a");
    EXPECT_EQ(rz::Base64DecodeText("YWJjZGVm", buffer, 4, 0, &n), 0);  // kept within the buffer
    EXPECT_EQ(std::string(buffer, n), "abcd");
    EXPECT_EQ(rz::Base64DecodeText("6A==", buffer, sizeof buffer, 1, &n), 0);
    EXPECT_EQ(std::string(buffer, n), "\x9F");
}

TEST(Base64, RandomFilesRoundTrip) {
    for (size_t size : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 8191u, 8192u, 8193u, 100000u, 1234567u}) {
        std::string input = mimetest::RandomBytes(size, static_cast<unsigned>(size) + 7);
        for (bool crlf : {false, true}) {
            std::string encoded = Encode(input, crlf);
            int result = 99;
            std::string decoded = Decode(encoded, &result);
            EXPECT_EQ(result, 0) << size;
            EXPECT_TRUE(decoded == input) << "size " << size << " crlf " << crlf;
        }
    }
}

}  // namespace
