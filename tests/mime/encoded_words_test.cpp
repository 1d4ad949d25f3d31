// Tests of RFC 2047 encoding of subjects and addresses and decoding of
// header texts.
#include "mime/encoded_words.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/diag.h"

namespace {

std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    rz::TrackedFree(text);
    return s;
}

std::string EncodeText(const std::string& text, int prefix = 9, int code = 4, const char* cs = "ISO-8859-2") {
    return Take(rz::EncodeHeaderText(text.c_str(), cs, prefix, code));
}

std::string EncodeAddr(const std::string& text, int prefix = 4, int code = 4) {
    return Take(rz::EncodeAddress(text.c_str(), prefix, "ISO-8859-2", code));
}

std::string Decode(const std::string& text) { return Take(rz::DecodeHeaderText(text.c_str())); }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// "Příliš žluťoučký kůň úpěl ďábelské ódy" in code page 852.
const std::string kCzech = "P\xFD\xA1li\xE7 \xA7lu\x9Co\x85\x9Fk\xEC k\x85\xE5 \xA3p\xD8l \xD4\xA0" "belsk\x82 \xA2" "dy";

TEST(EncodeHeaderText, AsciiStaysAsItIs) {
    EXPECT_EQ(EncodeText("Plain subject, (with) specials=?_"), "Plain subject, (with) specials=?_");
    EXPECT_EQ(EncodeText(""), "");
}

TEST(EncodeHeaderText, WholeTextInQWords) {
    EXPECT_EQ(EncodeText("a\x9F b_c?d=e(f)"), "=?ISO-8859-2?Q?a=E8_b=5Fc=3Fd=3De=28f=29?=");
    EXPECT_EQ(EncodeText("\x9F", 9, 0), "=?ISO-8859-2?Q?c?=");  // transliterated first
    EXPECT_EQ(EncodeText("tab\there"), "=?ISO-8859-2?Q?tab=09here?=");
}

TEST(EncodeHeaderText, FoldsWithin76Characters) {
    std::string subject = kCzech + " " + kCzech + " " + kCzech;
    for (int prefix : {0, 9, 30, 60, 70}) {
        std::string encoded = EncodeText(subject, prefix);
        bool fresh = 10 + prefix + 10 >= 76;  // too little room after the header name
        std::vector<std::string> lines = Lines(encoded);
        ASSERT_GE(lines.size(), 2u);
        for (size_t i = 0; i < lines.size(); ++i) {
            size_t width = lines[i].size() + (i == 0 ? static_cast<size_t>(prefix) : 0);
            if (i == 0 && fresh) EXPECT_EQ(lines[i], "");
            EXPECT_LE(width, 76u) << prefix << ": " << lines[i];
            if (i > 0) EXPECT_EQ(lines[i][0], ' ');
        }
        // Decoding gives the text back in the store charset.
        std::string decoded = Decode(encoded);
        if (fresh) {
            EXPECT_EQ(decoded.substr(0, 2), "\n ");  // the header name's line stays empty
            decoded.erase(0, 2);
        }
        EXPECT_EQ(decoded, subject) << prefix;
    }
    // A charset name too long for the first line starts on a fresh line.
    std::string e = EncodeText("\x9F", 60, 2, "x-a-very-long-charset-name");
    EXPECT_EQ(e.substr(0, 2), "\n ");
}

TEST(EncodeAddress, PlainNamesQuotedWhenNeeded) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Novak, Jan <jan@x.cz>", "\"Novak, Jan\" <jan@x.cz>"},
        {"Jan \"J\" Novak; x <a@b>", "\"Jan \\\"J\\\" Novak; x\" <a@b>"},
        {"\"Novak, Jan\" <jan@x.cz>", "\"Novak, Jan\" <jan@x.cz>"},  // already quoted
        {"Jan Novak <jan@x.cz> (comment)", "Jan Novak <jan@x.cz>"},
        {"<jan@x.cz> (comment)", "<jan@x.cz> (comment)"},
        {"jan@x.cz", "jan@x.cz"},
        {"a > b <c", "a > b <c"},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeAddr(c.in), c.out) << c.in;
}

TEST(EncodeAddress, EncodedNamesAndFold) {
    EXPECT_EQ(EncodeAddr("Jan \x9F <jan@x.cz> (pozn.)"), "=?ISO-8859-2?Q?Jan_=E8?= <jan@x.cz>");
    std::string longName = kCzech.substr(0, 20);
    std::string out = EncodeAddr(longName + " <a.very.long.address.of.someone@some.example.domain.cz>", 4);
    std::vector<std::string> lines = Lines(out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), " <a.very.long.address.of.someone@some.example.domain.cz>");
    EXPECT_EQ(Decode(out.substr(0, out.find('<'))), longName + "\n ");
}

TEST(DecodeHeaderText, WordsAndTheSpaceBetweenThem) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"=?ISO-8859-2?Q?a?= =?ISO-8859-2?Q?b?=", "ab"},
        {"=?ISO-8859-2?Q?a?=\r\n\t=?iso-8859-2?b?Yg==?=", "ab"},
        {"x =?ISO-8859-2?Q?a?= y", "x a y"},
        {"=?ISO-8859-2?Q?=E8_x?=", "\x9F x"},
        {"=?Windows-1250?Q?=8A?=", "\xE6"},
        {"=?windows-1250?B?ioQ=?=", "\xE6\""},
        // Unicode charsets by character into code page 852; what it lacks
        // loses its accent, or becomes "?".
        {"=?ISO-8859-1?Q?=E9?=", "\x82"},
        {"=?UTF-8?B?w6k=?=", "\x82"},
        {"=?utf-8?q?=C5=99=C3=AD?= =?UTF-8?Q?=C3=B1_=E2=82=AC?=", "\xFD\xA1n ?"},
        {"=?UTF-8?Q?=C5?= =?UTF-8?Q?=99?=", "\xFD"},  // one character split between two words
        {"=?US-ASCII?Q?a=E9?=", "a\x82"},
        {"=?UTF-8?Q?=FF?=x", "?x"},
        {"=?UTF-8?Q?=C3=A9?= x =?ISO-8859-2?Q?=E8?=", "\x82 x \x9F"},
        {"(=?ISO-8859-2?Q?a?=) =?ISO-8859-2?Q?b?=", "(a) b"},
        {"\"=?ISO-8859-2?Q?a?=\" <x@y>", "\"a\" <x@y>"},
        {"=?ISO-8859-2?Q?a b?=", "=?ISO-8859-2?Q?a b?="},  // blank inside: no word
        {"=?ISO-8859-2?X?a?=", "=?ISO-8859-2?X?a?="},
        {"=?ISO-8859-2?Q?a", "=?ISO-8859-2?Q?a"},
        {"=?a?Q??=", ""},
        {"plain, text; here.", "plain, text; here."},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

TEST(DecodeHeaderText, UnclosedWordsWithoutBlanksStayLinear) {
    // Every "=?a?Q?" starts a word whose "?=" is searched to the end of the
    // text; a megabyte of them decoded in quadratic time.
    std::string value;
    while (value.size() < 1024 * 1024) value += "=?a?Q?.";
    EXPECT_EQ(Decode(value), value);
    // A closing "?=" makes the first of them one word; after a blank the
    // next word is found again.
    EXPECT_EQ(Decode("=?a?Q?.=?a?Q?.=?a?Q?x?="), ".=?a?Q?.=?a?Q?x");
    EXPECT_EQ(Decode("=?a?Q?.=?a?Q?. =?a?Q?x?="), "=?a?Q?.=?a?Q?. x");
}

TEST(ParseEncodedWord, Fields) {
    rz::EncodedWord w;
    const char* text = "=?iso-8859-2?q?abc?= rest";
    ASSERT_TRUE(rz::ParseEncodedWord(text, &w));
    EXPECT_EQ(std::string(w.charset, w.charsetLength), "iso-8859-2");
    EXPECT_EQ(w.letter, 'q');
    EXPECT_EQ(std::string(w.text, w.textLength), "abc");
    EXPECT_STREQ(w.end, " rest");
    EXPECT_FALSE(rz::ParseEncodedWord("=?a?Q?=", &w));  // seven characters
    EXPECT_FALSE(rz::ParseEncodedWord("?=a?Q?b?=", &w));
    EXPECT_FALSE(rz::ParseEncodedWord("=?a b?Q?c?=", &w));
}

TEST(DecodeWordText, QAndB) {
    EXPECT_EQ(Take(rz::DecodeWordText("a_b=3D=e8", 9, 'Q', 1)), "a b=\x9F");
    EXPECT_EQ(Take(rz::DecodeWordText("=4", 2, 'Q', 0)), "=4");
    EXPECT_EQ(Take(rz::DecodeWordText("YWJj", 4, 'b', 0)), "abc");
    EXPECT_EQ(Take(rz::DecodeWordText("YWJj", 4, 'X', 0)), "");
}

}  // namespace
