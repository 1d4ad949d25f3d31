// Tests of the conversion into code page 852 of charsets beyond the store's
// own tables (KOI8-R, Windows-125x, ISO-8859-15, GB2312, UTF-7, UTF-16,
// ISO-2022-JP): whole texts, texts fed in pieces down to single bytes,
// encoded words, RFC 2231 names and letters, each against Python's codecs
// (the text encoded by Python, the expected store bytes from Python's
// decoding: the code page's own character, else the letter without its
// accents, else "?").  Then the charset names, text without a charset, and
// malformed input.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/ptr_list.h"
#include "mime/charsets.h"
#include "mime/encoded_words.h"
#include "mime/header_params.h"
#include "mime/header_reader.h"
#include "mime_body_walk.h"
#include "mime_helpers.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace {

using mimetest::Head;
using mimetest::Take;

using mimetest::Hex;
using mimetest::Unhex;

// One text per charset, written in characters that the charset has: some
// that code page 852 has, some it has only without their accents, some it
// lacks.  Windows-1258 spells tone marks as combining characters (as its
// senders do); the converter puts them together with their letters, so
// Python's decoding is taken in composed form (NFC).
const char kOracle[] = R"PY(
import base64, sys, unicodedata
sys.path.insert(0, sys.argv[1])
from email_oracle import to_store
cases = [
    ("KOI8-R", "koi8_r", "Привет, мир! ° ÷ ©\n"),
    ("windows-1251", "cp1251", "Київ № «лапки» — Ђ\n"),
    ("Windows-1252", "cp1252", "café “quoted” – € œ Ÿ ñ ß © Ž\n"),
    ("windows-1258", "cp1258", "Tiê\u0301ng Viê\u0323t có dâ\u0301u đ Ư\n"),
    ("ISO-8859-15", "iso8859_15", "€ Š š Ž ž Œ œ Ÿ ä ß\n"),
    ("GB2312", "gb2312", "中文 ABC é ǎ ü\n"),
    ("UTF-7", "utf_7", "Příliš ~ + žluťoučký\n"),
    ("UTF-16", "utf_16", "Žluťoučký kůň\n"),
    ("ISO-2022-JP", "iso2022_jp", "日本 abc テスト\n"),
]
def b64(data):
    return base64.b64encode(data).decode() or "-"
for name, codec, text in cases:
    data = text.encode(codec)
    expected = to_store(unicodedata.normalize("NFC", data.decode(codec)))
    half = len(data) // 2 | 1   # an odd split: inside a character of most of them
    print(name, data.hex(), expected.hex(), b64(data), b64(data[:half]), b64(data[half:]))
)PY";

struct Sample {
    std::string charset;
    std::string bytes;
    std::string expected;
    std::string base64, firstHalf, secondHalf;
};

std::vector<Sample> Samples() {
    std::vector<Sample> samples;
    std::string output;
    bool ok = rztest::RunPythonScript(kOracle, {std::string(RZ_SOURCE_DIR) + "/tests/mime"}, &output);
    EXPECT_TRUE(ok) << output;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Sample s;
        std::string bytes, expected;
        fields >> s.charset >> bytes >> expected >> s.base64 >> s.firstHalf >> s.secondHalf;
        s.bytes = Unhex(bytes);
        s.expected = Unhex(expected);
        samples.push_back(s);
    }
    EXPECT_EQ(samples.size(), 9u);
    return samples;
}

#define REQUIRE_PYTHON() \
    if (!rztest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed"

// The bytes fed to a streaming conversion piece pieces at a time.
std::string Streamed(int kind, const std::string& bytes, size_t piece) {
    rz::UnicodeToStore state;
    state.kind = kind;
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        std::vector<uint8_t> buffer(n + rz::kUnicodeOutputSlack);
        size_t m = rz::ConvertUnicodeToStore(&state, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n,
                                             buffer.data());
        EXPECT_LE(m, n + rz::kUnicodeOutputSlack);
        out.append(reinterpret_cast<const char*>(buffer.data()), m);
    }
    uint8_t rest[4];
    size_t m = rz::FinishUnicodeToStore(&state, rest);
    out.append(reinterpret_cast<const char*>(rest), m);
    return out;
}

TEST(CharsetConversion, TextsMatchPythonWholeAndInPieces) {
    REQUIRE_PYTHON();
    for (const Sample& s : Samples()) {
        SCOPED_TRACE(s.charset);
        int kind = rz::CharsetToUnicodeKind(s.charset.c_str());
        ASSERT_GE(kind, rz::kUnicodeConverted);
        std::string whole = s.bytes;
        whole.resize(rz::ConvertUnicodeTextToStore(kind, whole.data(), whole.size()));
        EXPECT_EQ(Hex(whole), Hex(s.expected));
        for (size_t piece : {1, 2, 3, 7, 4096}) EXPECT_EQ(Hex(Streamed(kind, s.bytes, piece)), Hex(s.expected)) << piece;
    }
}

TEST(CharsetConversion, EncodedWordsMatchPython) {
    REQUIRE_PYTHON();
    for (const Sample& s : Samples()) {
        SCOPED_TRACE(s.charset);
        std::string expected = s.expected;
        for (char& c : expected)
            if (c == '\n') c = ' ';  // a control character of a word becomes a blank
        std::string word = "=?" + s.charset + "?B?" + s.base64 + "?=";
        EXPECT_EQ(Hex(Take(rz::DecodeHeaderText(word.c_str()))), Hex(expected));
        // A character split between two adjacent words is put together.
        std::string two = "=?" + s.charset + "?b?" + s.firstHalf + "?=\r\n =?" + s.charset + "?B?" + s.secondHalf + "?=";
        EXPECT_EQ(Hex(Take(rz::DecodeHeaderText(two.c_str()))), Hex(expected));
    }
}

TEST(CharsetConversion, Rfc2231NamesMatchPython) {
    REQUIRE_PYTHON();
    for (const Sample& s : Samples()) {
        SCOPED_TRACE(s.charset);
        std::string escaped;
        for (unsigned char c : s.bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
        Head head("Content-Disposition: attachment; filename*=" + s.charset + "'x'" + escaped + "\n\n");
        char* name = nullptr;
        ASSERT_EQ(rz::GetPartFileName(head.list, &name), 1);
        std::string expected = s.expected;
        expected.pop_back();  // the line end: no control character stays in a name
        EXPECT_EQ(Hex(Take(name)), Hex(expected));
    }
}

TEST(CharsetConversion, LettersMatchPythonAndAreNoUnknownCharset) {
    REQUIRE_PYTHON();
    for (const Sample& s : Samples()) {
        SCOPED_TRACE(s.charset);
        rztest::TempDir dir;
        std::string head = "From: a@example.cz\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"" +
                           s.charset + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        mimetest::Walked w = mimetest::WalkMessage(head + s.base64 + "\r\n", dir / "box/");
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(Hex(w.letter), Hex(s.expected));
        EXPECT_FALSE(w.charsetUnknown);
        bool asciiBased = s.charset != "UTF-16";
        if (!asciiBased) continue;
        // The same letter as 8-bit lines: each line converted on its own.
        std::string lines = s.bytes.substr(0, s.bytes.size() - 1) + "\r\n" + s.bytes;
        std::string expected = s.expected.substr(0, s.expected.size() - 1) + "\r\n" + s.expected;
        expected.insert(expected.size() - 1, "\r");
        std::string eight = "From: a@example.cz\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" +
                            s.charset + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
        rztest::TempDir dir2;
        w = mimetest::WalkMessage(eight + lines, dir2 / "box/");
        EXPECT_EQ(Hex(w.letter), Hex(expected));
        EXPECT_FALSE(w.charsetUnknown);
    }
}

TEST(CharsetConversion, CharsetNames) {
    int koi = rz::CharsetToUnicodeKind("KOI8-R");
    EXPECT_GE(koi, rz::kUnicodeConverted);
    // One kind for every spelling of a name.
    for (const char* name : {"koi8-r", "\"Koi8-R\"", "KOI8-R ", "koi8-r*ru"})
        EXPECT_EQ(rz::CharsetToUnicodeKind(name), koi) << name;
    EXPECT_EQ(rz::CharsetToUnicodeKindN("koi8-r?B?", 6), koi);
    EXPECT_NE(rz::CharsetToUnicodeKind("windows-1252"), koi);
    // The store's own tables and the charsets converted here keep theirs.
    EXPECT_EQ(rz::CharsetToUnicodeKind("ISO-8859-2"), rz::kUnicodeNone);
    EXPECT_EQ(rz::CharsetToUnicodeKind("windows-1250"), rz::kUnicodeNone);
    EXPECT_EQ(rz::CharsetToUnicodeKind("utf-8"), rz::kUnicodeUtf8);
    EXPECT_EQ(rz::CharsetToUnicodeKind("us-ascii"), rz::kUnicodeLatin1);
    // Unknown to the C library, or no charset name at all.
    for (const char* name : {"x-unknown", "unknown-8bit", "", "\"\"", "UTF-8//TRANSLIT", "KOI8-R//IGNORE",
                             "koi8 r", "koi8-r;", "iso-8859-1\x01"})
        EXPECT_EQ(rz::CharsetToUnicodeKind(name), rz::kUnicodeNone) << name;
    EXPECT_EQ(rz::CharsetToUnicodeKind(std::string(200, 'A').c_str()), rz::kUnicodeNone);
}

TEST(CharsetConversion, UnknownCharsetWordsKeepTheirBytes) {
    EXPECT_EQ(Take(rz::DecodeHeaderText("=?x-unknown?Q?a=E9?=")), "a\xE9");
    EXPECT_EQ(Hex(Take(rz::DecodeHeaderText("=?koi8-r?Q?=E1?="))), Hex("?"));   // Cyrillic A
    EXPECT_EQ(Hex(Take(rz::DecodeHeaderText("=?iso-8859-15?Q?=A4=A6?="))), Hex("?\xE6"));  // euro, S caron
}

TEST(CharsetConversion, TextWithoutACharset) {
    // UTF-8 where the bytes form UTF-8 characters; every other byte (a
    // local 8-bit charset) as it was.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"caf\xC3\xA9", "caf\x82"},
        {"\xC5\x99\xE2\x82\xAC", "\xFD?"},
        {"\xE8\x65sk\xFD", "\xE8\x65sk\xFD"},   // Windows-1250 bytes
        {"\xC3", "\xC3"},                       // cut short at the end
        {"\xC3x", "\xC3x"},
        {"\xE2\x82", "\xE2\x82"},
        {"\xC0\xAF", "\xC0\xAF"},               // overlong "/"
        {"\xED\xA0\x80", "\xED\xA0\x80"},       // a surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
        {"a\xC3\xA9\xA9", "a\x82\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.in));
        std::string s = c.in;
        s.resize(rz::ConvertUnicodeTextToStore(rz::kUnicodeUnlabelled, s.data(), s.size()));
        EXPECT_EQ(Hex(s), Hex(c.out));
        EXPECT_EQ(Hex(Streamed(rz::kUnicodeUnlabelled, c.in, 1)), Hex(c.out));
    }
    // RFC 2231 without a charset.
    Head head("Content-Disposition: attachment; filename*=''caf%C3%A9.txt\n\n");
    char* name = nullptr;
    ASSERT_EQ(rz::GetPartFileName(head.list, &name), 1);
    EXPECT_EQ(Take(name), "caf\x82.txt");
}

TEST(CharsetConversion, MalformedInputStaysBoundedAndKeepsAscii) {
    struct Case {
        const char* charset;
        std::string in;
    } cases[] = {
        {"GB2312", "a\xFF\xFF" "b\xD6"},      // bytes that start no character, one cut short
        {"UTF-16LE", "a\0b"},               // an odd byte at the end
        {"UTF-7", "+AOk"},                 // base64 not closed
        {"ISO-2022-JP", "\x1B$B"},          // a shift with nothing after it
        {"ISO-2022-JP", "\x1B$BF|\x1B(Bx"},
        {"KOI8-R", std::string(100000, '\xC1')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        int kind = rz::CharsetToUnicodeKind(c.charset);
        ASSERT_GE(kind, rz::kUnicodeConverted);
        std::string s = c.in;
        s.resize(rz::ConvertUnicodeTextToStore(kind, s.data(), s.size()));
        EXPECT_LE(s.size(), c.in.size());
        std::string streamed = Streamed(kind, c.in, 1);
        EXPECT_LE(streamed.size(), c.in.size() + 1);
        for (char ch : s) EXPECT_NE(ch, '\0');
    }
    std::string s = "a\xFF\xFF" "b";
    int gb = rz::CharsetToUnicodeKind("GB2312");
    s.resize(rz::ConvertUnicodeTextToStore(gb, s.data(), s.size()));
    EXPECT_EQ(s.front(), 'a');
    EXPECT_EQ(s.back(), 'b');
    EXPECT_NE(s.find('?'), std::string::npos);
}

}  // namespace
