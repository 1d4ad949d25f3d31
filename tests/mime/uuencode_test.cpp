// Tests of uuencoding, uudecoding and the "begin" line.
#include "mime/uuencode.h"

#include <gtest/gtest.h>

#include <string>

#include "common/diag.h"
#include "mime_helpers.h"

namespace {

using mimetest::RunCodec;

// RunCodec wants an int back from the codec, so the lambda returns 0, which nobody reads here.
std::string Encode(const std::string& input) {
    return RunCodec(input, [](int in, rz::BufferedFile* r, int out, rz::BufferedFile* w) {
        rz::UuencodeFile(in, r, out, w);
        return 0;
    });
}

// What UudecodePart returns arrives in result: 0 after a zero-count line or a boundary, -1 after
// an empty line, -2 when the input simply ends.
std::string Decode(const std::string& input, int* result, const char* boundary = "", int mode = 0) {
    return RunCodec(input, [&](int in, rz::BufferedFile* r, int out, rz::BufferedFile* w) {
        return rz::UudecodePart(in, r, out, w, boundary, mode);
    }, result);
}

TEST(Uuencode, KnownLines) {
    // Three bytes give the count '#', 32 + 3. The bits of 0x43 0x61 0x74 split into 16, 54, 5 and
    // 52, and adding 32 gives '0', 'V', '%' and 'T'.
    EXPECT_EQ(Encode("Cat"), "#0V%T\n`\n");
    EXPECT_EQ(Encode(""), "`\n");
    // 'M' is 32 + 45, a full line, and 15 groups of three bytes give 60 characters. A zero value
    // is written as a backtick, not as a blank.
    std::string e = Encode(std::string(45, '\0'));
    EXPECT_EQ(e, "M" + std::string(60, '`') + "\n`\n");
}

TEST(Uudecode, ResultsAndBoundaries) {
    int result = 99;
    EXPECT_EQ(Decode("#0V%T\n`\nend\n", &result), "Cat");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Decode("#0V%T\n", &result), "Cat");
    EXPECT_EQ(result, -2);  // no zero-count line
    EXPECT_EQ(Decode("#0V%T\n\n", &result), "Cat");
    EXPECT_EQ(result, -1);  // an empty line
    EXPECT_EQ(Decode("#0V%T\n--bnd\n", &result, "bnd"), "Cat");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Decode("#0V%T\n--bnd--\n", &result, "bnd"), "Cat");
    EXPECT_EQ(result, 0);
    // '%' counts 37 - 32 = 5 bytes, but four characters hold three, so the last two are zeros.
    EXPECT_EQ(Decode("%0V%T\n`\n", &result), std::string("Cat\0\0", 5));  // a count beyond the line
    EXPECT_EQ(result, 0);
    // The mode converts the decoded bytes: ISO-8859-2 0xE8 is the store's 0x9F.
    std::string iso = Encode("\xE8");
    EXPECT_EQ(Decode(iso, &result, "", 1), "\x9F");
}

TEST(UuBeginLine, Names) {
    struct Case {
        const char* line;
        const char* name;  // null: no begin line
    } cases[] = {
        {"begin 644 report.txt", "report.txt"},
        {"begin 64 report.txt", nullptr},
        {"begin 600 ~user/x.doc", "x.doc"},
        {"begin 600 ~user", nullptr},
        {"begin 644\tdata.bin", "data.bin"},
        {"begin 648 a", nullptr},
        {"begin 644 ", nullptr},
        {"begin 644x", nullptr},
        {"Begin 644 a", nullptr},
        {"begin 644 a b c", "a b c"},
    };
    // The mode needs three octal digits, so 64 and 648 fail. A name with '~' keeps only what
    // follows the slash.
    for (const Case& c : cases) {
        char* name = rz::UuBeginLine(c.line);
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.line;
        else
            EXPECT_EQ(name, nullptr) << c.line;
        rz::TrackedFree(name);
    }
    std::string longLine = "begin 644 " + std::string(400, 'n');
    char* name = rz::UuBeginLine(longLine.c_str());
    EXPECT_EQ(std::string(name).size(), 259u);
    rz::TrackedFree(name);
}

TEST(Uuencode, RandomFilesRoundTrip) {
    // Sizes 1 to 3 cover partial and whole groups, 44 to 46 the edge of a line.
    for (size_t size : {1u, 2u, 3u, 44u, 45u, 46u, 90u, 8192u, 100001u, 777777u}) {
        std::string input = mimetest::RandomBytes(size, static_cast<unsigned>(size) * 3 + 1);
        int result = 99;
        std::string decoded = Decode(Encode(input), &result);
        EXPECT_EQ(result, 0) << size;
        EXPECT_TRUE(decoded == input) << "size " << size;
    }
}

}  // namespace
