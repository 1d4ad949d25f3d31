// Tests of the charset tables: the three Internet tables entry by entry
// against the C library's iconv and the module's exception lists, the two
// tables of its own as printed, and the charset-name test.
#include "mime/charsets.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <string>

#include "mime_helpers.h"

namespace {

// iconv's conversion of one byte, or -1 when the target lacks the character.
int IconvByte(const char* from, const char* to, uint8_t byte) {
    // iconv_open takes the target charset first and the source second, the reverse of this
    // function's own parameter order.
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
    // EXPECT_NE reports but does not leave the function, so this return keeps iconv and
    // iconv_close away from an invalid descriptor.
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    char in[1] = {static_cast<char>(byte)};
    // Wider than one byte so that a longer result still fits and shows up as a length other than
    // 1.
    char out[8];
    char* inp = in;
    char* outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    // iconv moves outp past what it wrote, so outp - out is the output length; a failure, no
    // output or several bytes all count as no single-byte counterpart.
    if (r == static_cast<size_t>(-1) || outp - out != 1) return -1;
    // Going through uint8_t keeps bytes from 0x80 up positive, so a result such as 0xFF cannot be
    // mistaken for the -1 of a failure.
    return static_cast<uint8_t>(out[0]);
}

// Checks the raw table and the convert function against the same expected value. The table holds
// the upper half only, so byte b sits at index b - 0x80: 0xE8 is entry 0x68. An exception takes
// precedence, and iconv is then not asked about that byte.
void CheckTable(const uint8_t (&table)[128], uint8_t (*convert)(uint8_t), const char* from, const char* to,
                const std::map<int, int>& exceptions) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        int expected;
        auto e = exceptions.find(b);
        if (e != exceptions.end()) {
            expected = e->second;
        } else {
            // A byte that iconv cannot convert gives -1, which no table entry can equal, so it has
            // to be listed among the exceptions for the test to pass.
            expected = IconvByte(from, to, static_cast<uint8_t>(b));
            EXPECT_GE(expected, 0) << from << " byte " << std::hex << b
                                   << " has no counterpart and no exception";
        }
        EXPECT_EQ(table[b - 0x80], expected) << from << " -> " << to << " byte 0x" << std::hex << b;
        EXPECT_EQ(convert(static_cast<uint8_t>(b)), expected);
    }
    // The table has no entries for ASCII; the function has to pass those bytes through itself.
    for (int b = 0; b < 0x80; ++b) EXPECT_EQ(convert(static_cast<uint8_t>(b)), b);
}

std::map<int, int> Spaces(std::initializer_list<int> bytes) {
    std::map<int, int> m;
    for (int b : bytes) m[b] = 0x20;
    return m;
}

// ToStoreFromIso2 is overloaded, with a form that converts a text in place; these wrappers give
// CheckTable plain functions of the one signature it takes.
uint8_t Iso2ToStore(uint8_t c) { return rz::ToStoreFromIso2(c); }
uint8_t StoreToIso2(uint8_t c) { return rz::FromStoreToIso2(c); }
uint8_t Cp1250ToStore(uint8_t c) { return rz::ToStoreFromCp1250(c); }

TEST(Charsets, Iso2ToStoreIsIconvWithItsExceptions) {
    std::map<int, int> exceptions;
    // ISO-8859-2 has control characters at 0x80 to 0x9F, and the table turns them into blanks.
    for (int b = 0x80; b <= 0x9F; ++b) exceptions[b] = 0x20;
    // Code page 852 does have the no-break space (0xFF) and the degree sign (0xF8), so iconv would
    // convert both; the table gives a blank for each.
    exceptions[0xA0] = 0x20;
    exceptions[0xB0] = 0x20;
    CheckTable(rz::kIso2ToStore, Iso2ToStore, "ISO-8859-2", "CP852", exceptions);
}

TEST(Charsets, StoreToIso2IsIconvWithItsExceptions) {
    // Mostly box-drawing characters, which ISO-8859-2 lacks. 0xF8 and 0xFF, the degree sign and
    // the no-break space, are listed although iconv could convert them.
    std::map<int, int> exceptions = Spaces({0xAA, 0xAE, 0xAF, 0xB0, 0xB2, 0xB4, 0xB9, 0xBA, 0xBB, 0xBC, 0xBF,
                                            0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC,
                                            0xCD, 0xCE, 0xD9, 0xDA, 0xDB, 0xDC, 0xDF, 0xF8, 0xFE, 0xFF});
    exceptions[0xB1] = 0x7F;
    exceptions[0xB3] = 0x7C;
    CheckTable(rz::kStoreToIso2, StoreToIso2, "CP852", "ISO-8859-2", exceptions);
}

TEST(Charsets, Cp1250ToStoreIsIconvWithItsExceptions) {
    // Mostly typographic characters reduced to a similar single byte: curly quotes to plain ones,
    // dashes to "-", the ellipsis at 0x85 to one "." because the table maps one byte to one byte.
    // Letters such as 0x8A are left to iconv.
    std::map<int, int> exceptions = {
        {0x80, 0x20}, {0x81, 0x20}, {0x82, 0x2C}, {0x83, 0x20}, {0x84, 0x22}, {0x85, 0x2E}, {0x86, 0x20},
        {0x87, 0x20}, {0x88, 0x20}, {0x89, 0x25}, {0x8B, 0x3C}, {0x90, 0x20}, {0x91, 0x27}, {0x92, 0x27},
        {0x93, 0x22}, {0x94, 0x22}, {0x95, 0xFE}, {0x96, 0x2D}, {0x97, 0x2D}, {0x98, 0x20}, {0x99, 0x20},
        {0x9B, 0x3E}, {0xA0, 0x20}, {0xA6, 0x7C}, {0xA9, 0x20}, {0xAC, 0x2D}, {0xAD, 0x2D}, {0xAE, 0x20},
        {0xB1, 0x20}, {0xB2, 0x2C}, {0xB4, 0x27}, {0xB5, 0x20}, {0xB6, 0x20}, {0xB7, 0xFA}, {0xB8, 0xF2},
        {0xBD, 0x22}, {0xF7, 0x3A}, {0xFF, 0x20},
    };
    CheckTable(rz::kCp1250ToStore, Cp1250ToStore, "CP1250", "CP852", exceptions);
}

TEST(Charsets, NamedEdgeCases) {
    // These values are written out, so they hold the tables in place without relying on iconv or
    // the exception lists.
    EXPECT_EQ(rz::ToStoreFromIso2(0xE8), 0x9F);
    EXPECT_EQ(rz::ToStoreFromIso2(0xA0), 0x20);
    EXPECT_EQ(rz::FromStoreToIso2(0xC4), 0x20);
    EXPECT_EQ(rz::FromStoreToIso2(0xB3), '|');
    EXPECT_EQ(rz::ToStoreFromCp1250(0x84), '"');
    EXPECT_EQ(rz::ToStoreFromCp1250(0x96), '-');
    EXPECT_EQ(rz::ToStoreFromCp1250(0x8A), 0xE6);
    std::string text = "a\xE8\xA0z";
    // The text form converts in place, byte for byte, so the string keeps its length.
    rz::ToStoreFromIso2(text.data());
    EXPECT_EQ(text, "a\x9F z");
}

TEST(Charsets, TransliterationToAscii) {
    // "Příliš žluťoučký kůň" in code page 852.
    std::string text = "P\xFD\xA1li\xE7 \xA7lu\x9Co\x85\x9Fk\xEC k\x85\xE5";
    rz::TransliterateToAscii(text.data());
    EXPECT_EQ(text, "Prilis zlutoucky kun");
    // The table as printed; every byte not listed passes unchanged.
    std::map<int, char> mapped;
    // Records one run of the table: character i of s belongs to byte first + i, and a "." leaves
    // that byte out of the map. In the first row the "." is at index 6, so 0x81 + 6 = 0x87 is
    // expected to stay 0x87.
    auto row = [&](int first, const char* s) {
        for (int i = 0; s[i]; ++i)
            if (s[i] != '.') mapped[first + i] = s[i];
    };
    row(0x81, "ueaauc.leOoiZAC");
    row(0x90, "ELlooLlSsOUTtL.c");
    row(0xA0, "aiouAaZzEe");
    row(0xAB, "zCs");
    row(0xB5, "AAES");
    row(0xBD, "Zz");
    row(0xC6, "Aa");
    row(0xD0, "dDDEdNIIe");
    row(0xDD, "TU");
    row(0xE0, "O.ONnnSsRUrUyYt");
    row(0xFB, "uRr");
    for (int b = 0x80; b <= 0xFF; ++b) {
        auto m = mapped.find(b);
        int expected = m == mapped.end() ? b : static_cast<uint8_t>(m->second);
        EXPECT_EQ(rz::TransliterateToAscii(static_cast<uint8_t>(b)), expected) << std::hex << b;
    }
    // Two bytes that fall on a "." in the rows above, spelled out so that a slip in the rows
    // cannot hide a change.
    EXPECT_EQ(rz::TransliterateToAscii(static_cast<uint8_t>(0x87)), 0x87);
    EXPECT_EQ(rz::TransliterateToAscii(static_cast<uint8_t>(0xE1)), 0xE1);
}

TEST(Charsets, OutputConversionByCharsetCode) {
    const uint8_t code3Row0[16] = {0x80, 0xC8, 0xD7, 0x81, 0xD1, 0xCA, 0x82, 0x85,
                                   0x86, 0x87, 0x88, 0x89, 0x8A, 0x8D, 0xF1, 0x8B};
    // Code 3 has a table of its own that iconv is not asked about, so its first sixteen entries
    // are compared with literal values.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rz::ConvertForOutput(3, static_cast<uint8_t>(0x80 + i)), code3Row0[i]);
    EXPECT_EQ(rz::ConvertForOutput(3, 0xFE), 0x20);
    EXPECT_EQ(rz::ConvertForOutput(3, 0xFF), 0xFF);
    EXPECT_EQ(rz::ConvertForOutput(3, 0xD0), 0xB0);
    // Codes 0 and 1 give the unaccented letter, as TransliterateToAscii does for 0xFD.
    for (int code : {0, 1}) EXPECT_EQ(rz::ConvertForOutput(code, 0xFD), 'r');
    EXPECT_EQ(rz::ConvertForOutput(4, 0x9F), 0xE8);
    // Codes without a conversion, a negative one included, return the byte as it came.
    for (int code : {2, 5, 255, -1}) EXPECT_EQ(rz::ConvertForOutput(code, 0x9F), 0x9F);
    for (int code : {0, 3, 4}) EXPECT_EQ(rz::ConvertForOutput(code, 'q'), 'q');
}

TEST(Charsets, CharsetNameToConversionMode) {
    struct Case {
        const char* name;
        int mode;
    } cases[] = {
        {"ISO-8859-2", 1}, {"iso-8859-2", 1}, {"\"Iso-8859-2\"", 1}, {"ISO-8859-2x", 1},
        {"Windows-1250", 2}, {"WINDOWS-1250", 2}, {"\"windows-1250\"", 2},
        {"ISO-8859-1", 0}, {"UTF-8", 0}, {"ISO-8859-", 0}, {"Windows-125", 0}, {"", 0}, {"\"", 0},
    };
    // The match ignores case, skips a leading quote and looks only at the start of the name, so
    // "ISO-8859-2x" still gives mode 1, while a name one character short gives 0.
    for (const Case& c : cases) EXPECT_EQ(rz::CharsetToConversionMode(c.name), c.mode) << c.name;
    EXPECT_EQ(rz::CharsetToConversionMode(nullptr), 0);
    // The name is ten characters long and is followed by other text, as in an encoded word. A
    // limit of 9 cuts off the final "2", so nothing matches.
    EXPECT_EQ(rz::CharsetToConversionModeN("ISO-8859-2?Q?", 10), 1);
    EXPECT_EQ(rz::CharsetToConversionModeN("ISO-8859-2?Q?", 9), 0);
    // The modes returned above select the table here; an unknown mode leaves the byte alone.
    EXPECT_EQ(rz::ConvertByMode(1, 0xE8), 0x9F);
    EXPECT_EQ(rz::ConvertByMode(2, 0x8A), 0xE6);
    EXPECT_EQ(rz::ConvertByMode(7, 0x8A), 0x8A);
}

}  // namespace

namespace {

// Encodes one code point in the shortest UTF-8 form: U+010D becomes C4 8D, from 0xC0 | 4 and 0x80
// | 0x0D. Surrogates are not refused, so callers must not pass them.
std::string Utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Every code point of the Latin blocks, punctuation, box drawing and a few
// others, one after another: our conversion equals Python's (the code page
// where it has the character, else the letter without its accents, else "?").
TEST(Charsets, UnicodeToStoreMatchesPython) {
    // The skip leaves the whole test, so the ISO-8859-1 comparison at the end does not run without
    // Python either.
    if (!mimetest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    std::string text;
    size_t count = 0;
    for (auto range : {std::pair<uint32_t, uint32_t>{0x20, 0x7E}, {0xA0, 0x2FF}, {0x1E00, 0x1EFF},
                       {0x2010, 0x2030}, {0x20AC, 0x20AC}, {0x2500, 0x25A0}, {0x1F600, 0x1F601}}) {
        for (uint32_t cp = range.first; cp <= range.second; ++cp) {
            text += Utf8(cp);
            ++count;
        }
    }
    bool ok = false;
    std::string python = mimetest::RunOracle("store", text, &ok);
    // Without the oracle's output the comparisons below would mean nothing, so the test stops
    // here.
    ASSERT_TRUE(ok);
    std::string ours = text;
    // The conversion overwrites its input and returns the new length; the string must then be cut
    // to it, or old UTF-8 bytes would remain at the end.
    size_t n = rz::ConvertUnicodeTextToStore(rz::kUnicodeUtf8, ours.data(), ours.size());
    ours.resize(n);
    // Each code point must give exactly one store byte, so a dropped or doubled character shows in
    // the length as well.
    EXPECT_EQ(n, count);
    EXPECT_EQ(mimetest::Hex(ours) + "\n", python);
    // ISO-8859-1 bytes are their own code points.
    std::string latin;
    // The same characters go through both decoders: 96 single bytes as ISO-8859-1 and 192 bytes as
    // UTF-8 must give the same store text.
    for (int b = 0xA0; b <= 0xFF; ++b) latin += static_cast<char>(b);
    std::string asUtf8;
    for (int b = 0xA0; b <= 0xFF; ++b) asUtf8 += Utf8(static_cast<uint32_t>(b));
    std::string expected = asUtf8;
    expected.resize(rz::ConvertUnicodeTextToStore(rz::kUnicodeUtf8, expected.data(), expected.size()));
    latin.resize(rz::ConvertUnicodeTextToStore(rz::kUnicodeLatin1, latin.data(), latin.size()));
    EXPECT_EQ(mimetest::Hex(latin), mimetest::Hex(expected));
}

TEST(Charsets, MalformedUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xC5", "?"},                 // cut short at the end
        {"\xC5x", "?x"},               // cut short by a plain byte
        {"\x80\xBF", "??"},            // stray continuation bytes
        {"\xC0\xAF", "?"},             // overlong "/"
        {"\xED\xA0\x80", "?"},         // a surrogate
        {"\xF4\x90\x80\x80", "?"},     // beyond U+10FFFF
        {"\xFE\xFF", "??"},
        {"a\xC3\xA9" "b", "a\x82" "b"},
    };
    // A refused sequence gives one "?" as a whole, however many bytes it has, while stray bytes
    // give one each. A plain byte that cuts a sequence short is kept: C5 followed by "x" gives
    // "?x".
    for (const Case& c : cases) {
        std::string s = c.in;
        s.resize(rz::ConvertUnicodeTextToStore(rz::kUnicodeUtf8, s.data(), s.size()));
        EXPECT_EQ(mimetest::Hex(s), mimetest::Hex(c.out)) << mimetest::Hex(c.in);
    }
}

TEST(Charsets, CharsetNameToUnicodeKind) {
    EXPECT_EQ(rz::CharsetToUnicodeKind("UTF-8"), rz::kUnicodeUtf8);
    EXPECT_EQ(rz::CharsetToUnicodeKind("\"utf8\""), rz::kUnicodeUtf8);
    EXPECT_EQ(rz::CharsetToUnicodeKind("us-ascii"), rz::kUnicodeLatin1);
    EXPECT_EQ(rz::CharsetToUnicodeKind("ISO-8859-1 "), rz::kUnicodeLatin1);
    // Kinds for iconv charsets are numbered from kUnicodeConverted up, so the test checks the
    // range and not a fixed number.
    EXPECT_GE(rz::CharsetToUnicodeKind("ISO-8859-15"), rz::kUnicodeConverted);  // by the C library's iconv
    EXPECT_GE(rz::CharsetToUnicodeKind("UTF-16"), rz::kUnicodeConverted);
    EXPECT_EQ(rz::CharsetToUnicodeKind(nullptr), rz::kUnicodeNone);
    // The limit of 5 ends the name after "utf-8", so the letters behind it play no part.
    EXPECT_EQ(rz::CharsetToUnicodeKindN("utf-8xyz", 5), rz::kUnicodeUtf8);
}

}  // namespace
