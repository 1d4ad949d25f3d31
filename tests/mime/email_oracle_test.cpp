// Checks against an independent implementation: Debian's Python email
// package decodes the same encoded words to the same bytes (after the
// store conversion), decodes every EncodeHeaderText output back to its
// input, and decodes our base64 and quoted-printable output to the input.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/diag.h"
#include "mime/base64.h"
#include "mime/charsets.h"
#include "mime/encoded_words.h"
#include "mime/quoted_printable.h"
#include "mime_helpers.h"

namespace {

using mimetest::Hex;
using mimetest::RunOracle;
using mimetest::Unhex;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on.
#define REQUIRE_PYTHON() \
    if (!mimetest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed"

// Changes ASCII letters only, whatever the locale, and leaves bytes from 0x80 up alone.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Python's decoded chunks of a header value, converted as the store wants them.
std::string PythonDecodedForStore(const std::string& value) {
    bool ok = false;
    std::string output = RunOracle("header-store", value, &ok);
    // A fatal ASSERT cannot be used here because it needs a function returning void. On failure
    // the test is marked as failed and goes on with whatever output there is.
    EXPECT_TRUE(ok) << value;
    std::istringstream lines(output);
    std::string charset, hex, joined;
    // The oracle's output is read as pairs of a charset name and the chunk's bytes in hex; the
    // converted chunks are joined without a separator.
    while (lines >> charset >> hex) {
        std::string bytes = Unhex(hex);
        std::string cs = Lower(charset);
        // Picks the mode by the start of the name, as CharsetToConversionMode does: 1 for
        // ISO-8859-2, 2 for Windows-1250, 0 for anything else.
        int mode = cs.rfind("iso-8859-2", 0) == 0 ? 1 : cs.rfind("windows-1250", 0) == 0 ? 2 : 0;
        for (char& c : bytes) c = static_cast<char>(rz::ConvertByMode(mode, static_cast<uint8_t>(c)));
        joined += bytes;
    }
    return joined;
}

std::string Ours(const std::string& value) {
    // The decoder hands over an allocated text, which must be copied before TrackedFree releases
    // it.
    char* decoded = rz::DecodeHeaderText(value.c_str());
    std::string s = decoded;
    rz::TrackedFree(decoded);
    return s;
}

TEST(EmailOracle, EncodedWordsFromRealMailDecodeAlike) {
    REQUIRE_PYTHON();
    const char* values[] = {
        "=?ISO-8859-2?Q?P=F8=EDli=B9_=BElu=BBou=E8k=FD_k=F9=F2_=FAp=ECl_=EF=E1belsk=E9_=F3dy?=",
        "=?iso-8859-2?B?UPjtbGm5IL5sdbtvdehr/SBr+fIg+nDsbCDv4WJlbHNr6SDzZHk=?=",
        "=?windows-1250?B?UPjtbGmaIJ5sdZ1vdehr/SBr+fIg+nDsbCDv4WJlbHNr6SDzZHk=?=",
        "Re: =?windows-1250?Q?Odpov=EC=EF_na_dotaz_=96_p=F8=EDloha?= (2)",
        "=?ISO-8859-2?Q?P=F8=EDli=B9?= =?ISO-8859-2?Q?_=BElu=BBou=E8k=FD?=",
        "=?ISO-8859-2?Q?P=F8=EDli=B9?=\r\n =?ISO-8859-2?B?IL5sdbtvdehr/Q==?=",
        "=?ISO-8859-2?Q?Jan_Nov=E1k?= <jan.novak@example.cz>",
        "Faktura =?ISO-8859-2?Q?=E8=2E?= 2026/17 =?WINDOWS-1250?Q?=9Akoda?= hotovo",
        "=?ISO-8859-2?Q?=E8?= =?windows-1250?Q?=9A?= =?UTF-8?Q?=C3=A9?= =?iso-8859-1?q?=E9?=",
        "plain ascii subject, nothing encoded",
        "=?ISO-8859-2?Q?=A0=B0=80_x?=",
    };
    for (const char* value : values) EXPECT_EQ(Hex(Ours(value)), Hex(PythonDecodedForStore(value))) << value;
}

TEST(EmailOracle, EncodedSubjectsDecodeBackAndStayWithin76) {
    REQUIRE_PYTHON();
    // Each name goes with the output code whose conversion is applied before encoding. The name is
    // only a label here: Python returns it with the raw bytes, so an invented one such as
    // "x-code3" works too.
    struct Charset {
        const char* name;
        int code;
    } charsets[] = {{"ISO-8859-2", 4}, {"us-ascii", 0}, {"ibm852", 2}, {"x-code3", 3}};
    std::vector<std::string> texts = {
        "P\xFD\xA1li\xE7 \xA7lu\x9Co\x85\x9Fk\xEC k\x85\xE5 \xA3p\xD8l \xD4\xA0" "belsk\x82 \xA2" "dy",
        "Faktura \x9F. 17/2026 (z\xA0loha) = 100 % \"hotovo\"? ano_ne",
    };
    // Fixed seeds make the random texts repeatable; their lengths run from 40 to 240 bytes.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::string random = mimetest::RandomBytes(40 * seed, seed);
        // Brings each byte into 0x20 to 0xFF: 0xE5 is 229, the remainder by 224 is 5, and the
        // result is 0x25. With no zero byte left, c_str() passes on the whole text, and no control
        // code below 0x20 occurs.
        for (char& c : random) c = static_cast<char>(0x20 + static_cast<uint8_t>(c) % 0xE0);
        texts.push_back(random);
    }
    for (const Charset& cs : charsets) {
        for (const std::string& text : texts) {
            const int prefix = 9;  // "Subject: "
            char* encoded = rz::EncodeHeaderText(text.c_str(), cs.name, prefix, cs.code);
            std::string e = encoded;
            rz::TrackedFree(encoded);
            std::istringstream lines(e);
            std::string line;
            // RFC 2047 limits a header line with encoded words to 76 characters. The header name
            // takes its share of the first line only, so the prefix is added there alone.
            for (bool first = true; std::getline(lines, line); first = false)
                EXPECT_LE(line.size() + (first ? prefix : 0), 76u) << line;
            bool ok = false;
            std::string output = RunOracle("header", e, &ok);
            ASSERT_TRUE(ok) << e;
            std::istringstream chunks(output);
            std::string charset, hex, decoded;
            while (chunks >> charset >> hex) {
                EXPECT_EQ(Lower(charset), Lower(cs.name));
                decoded += Unhex(hex);
            }
            std::string expected = text;
            // The encoder converts from the store charset before encoding, so Python gives back
            // the converted bytes, not the original text. The same conversion is applied to the
            // expected value.
            for (char& c : expected) c = static_cast<char>(rz::ConvertForOutput(cs.code, static_cast<uint8_t>(c)));
            EXPECT_EQ(Hex(decoded), Hex(expected)) << cs.name << ": " << e;
        }
    }
}

TEST(EmailOracle, Base64OutputDecodesToTheInput) {
    REQUIRE_PYTHON();
    // The sizes cover the padding cases: 45 is a multiple of 3 and needs none, 1 and 46 leave one
    // byte over, 2 leaves two. The last is one byte more than 64 KB.
    for (size_t size : {1u, 2u, 45u, 46u, 10000u, 65537u}) {
        std::string input = mimetest::RandomBytes(size, static_cast<unsigned>(size) + 99);
        // The final argument alternates with the parity of the size, so both settings are
        // exercised: true for 2, 46 and 10000, false for the others.
        std::string encoded = mimetest::RunCodec(input, [](int in, rz::BufferedFile* r, int out, rz::BufferedFile* w) {
            return rz::Base64EncodeFile(in, r, out, w);
        }, nullptr, size % 2 == 0);
        bool ok = false;
        std::string output = RunOracle("base64", encoded, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(output, Hex(input) + "\n") << size;
    }
}

TEST(EmailOracle, QuotedPrintableOutputDecodesToTheInput) {
    REQUIRE_PYTHON();
    // Blanks and tabs before a line end and lines beyond 76 characters are what quoted-printable
    // must escape or break softly; a literal "=" needs escaping too.
    std::vector<std::string> inputs = {
        "a b \n.dot at line start\n\ttab\t\nend with blank ",
        std::string(500, 'x') + "\n" + std::string(300, ' ') + "\n=\n",
    };
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::string random = mimetest::RandomBytes(5000 * seed, seed + 40);
        std::string cleaned;
        // Carriage returns are dropped so that "\n" is the only line end in the input. Byte values
        // divisible by 7 become line ends, zero among them: 0x23 (35) does, 0x24 stays.
        for (char c : random)
            if (c != '\r') cleaned += (static_cast<uint8_t>(c) % 7 == 0) ? '\n' : c;  // lines of varied length
        inputs.push_back(cleaned);
    }
    for (const std::string& input : inputs) {
        std::string encoded = mimetest::RunCodec(input, [](int in, rz::BufferedFile* r, int out, rz::BufferedFile* w) {
            return rz::QpEncodeFile(in, r, out, w, 255);
        });
        bool ok = false;
        std::string output = RunOracle("qp", encoded, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(output, Hex(input) + "\n") << input.substr(0, 40);
    }
}

}  // namespace
