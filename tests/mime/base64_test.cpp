// Tests of base64 encoding of files and decoding of parts and texts.
#include "mime/base64.h"

#include <gtest/gtest.h>

#include <string>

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
        {"YWJj\nZA\n", "", -2, "abcd"},                       // incomplete without "="
        {"YWJj\n--b\nYWJj\n", "b", 1, "abc"},
        {"YWJj\n--b--\n", "b", 2, "abc"},
        {"YWJj\n--c\n", "b", -1, "abc"},                       // "-" is foreign
        {"YWJj \n", "", -1, ""},                               // trailing blank rejects the line
        {"\nYWJj\n\n", "", 0, "abc"},                          // empty lines are fine
        {"YW\nJj\n", "", 0, "abc"},                            // groups may straddle lines
    };
    for (const Case& c : cases) {
        int result = 99;
        std::string out = Decode(c.input, &result, c.boundary);
        EXPECT_EQ(result, c.result) << c.input;
        EXPECT_EQ(out, c.output) << c.input;
    }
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
    EXPECT_EQ(Decode(tail + "\n", &result, "b").size(), 8192u / 4 * 3);
    EXPECT_EQ(result, -1);  // "-" is foreign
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
