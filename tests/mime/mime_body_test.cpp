// mime_body_test.cpp - the body walker against Python's email package
// (a corpus built and decoded by it, in cipher modes 0 and 3), the display
// names and folder prefixes, TNEF extraction beside Debian's tnef tool, and
// hostile bodies: bad base64, a missing closing boundary, deep nesting, a
// disk that fills up.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/text.h"
#include "mime/charsets.h"
#include "mime/tnef_extract.h"
#include "mime_body_walk.h"
#include "mime_helpers.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/config.h"
#include "store/config_writer.h"
#include "support/post_office.h"
#include "support/temp_dir.h"
#include "tnef_stream.h"

namespace {

using mimetest::Hex;
using mimetest::Unhex;
using mimetest::Walked;
using mimetest::WalkCipher;
using mimetest::WalkMessage;
using mimetest::WalkOptions;

// GTEST_SKIP returns from the function it stands in, so this works only directly in the body of a
// test; in a helper it would end the helper and the test would run on.
#define REQUIRE_PYTHON() \
    if (!mimetest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed"

// One message of the corpus as the manifest describes it: the fields start out empty and
// LoadCorpus fills them as the lines for that message arrive.
struct Expected {
    std::string name;
    bool unknown = false;
    std::string letter;
    struct Att {
        std::string shortName, longName, bytes;
        // False where the manifest has "-" for the name, so the test does not compare that name.
        // The bytes have no such switch: they are compared in each case.
        bool checkShort = true, checkLong = true;
    };
    std::vector<Att> attachments;
};

// The oracle writes the .eml files and manifest.txt into the folder, and the manifest is then read
// line by line. A "message" line opens a new record and the lines after it fill in the last
// record, so it has to come before its "unknown", "letter" and "attachment" lines. A line with
// another first word is passed over. If the oracle fails, the list may come back short or empty,
// which the caller's size check catches.
std::vector<Expected> LoadCorpus(const rztest::TempDir& dir) {
    bool ok = false;
    mimetest::RunOracle("corpus", dir.path(), &ok);
    EXPECT_TRUE(ok);
    std::ifstream manifest(dir / "manifest.txt");
    std::vector<Expected> out;
    std::string line;
    // The manifest writes an empty value as "-", because reading with >> skips blanks and an empty
    // field would let the next one slide into its place. Anything else is hex, which keeps spaces,
    // line ends and zero bytes within one word.
    auto field = [](const std::string& hex) { return hex == "-" ? std::string() : Unhex(hex); };
    while (std::getline(manifest, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "message") {
            out.emplace_back();
            in >> out.back().name;
        } else if (word == "unknown") {
            int u = 0;
            in >> u;
            out.back().unknown = u != 0;
        } else if (word == "letter") {
            std::string h;
            in >> h;
            out.back().letter = field(h);
        } else if (word == "attachment") {
            std::string s, l, b;
            in >> s >> l >> b;
            Expected::Att a;
            // For the two names "-" means "not compared", while for the bytes it means an empty
            // attachment, which is still compared. The flags are taken from the raw words, since
            // after field() both cases would look like an empty string.
            a.checkShort = s != "-";
            a.checkLong = l != "-";
            a.shortName = field(s);
            a.longName = field(l);
            a.bytes = field(b);
            out.back().attachments.push_back(a);
        }
    }
    return out;
}

class CorpusTest : public ::testing::TestWithParam<int> {};

// Each message is walked into a folder of its own and the result is set beside what Python found.
// The whole test runs once per cipher mode, with a fresh folder and a freshly built corpus each
// time, so the expected values are the same in both modes: the cipher must not show in what is
// read back.
TEST_P(CorpusTest, LettersAttachmentsAndNamesMatchPython) {
    REQUIRE_PYTHON();
    rztest::TempDir dir;
    std::vector<Expected> corpus = LoadCorpus(dir);
    // An empty corpus would let the loop below pass without checking anything.
    ASSERT_GE(corpus.size(), 10u);
    // Attachment records carry the time of the walk.
    const time_t when = 1767225600 + 12 * 3600;  // a day in January 2026
    plat::SetClockForTest(when);
    // The packed form has the year in its top bits and the seconds in its lowest, so plain integer
    // comparison orders two times correctly. The window of 600 seconds leaves room for a slow run.
    const uint32_t earliest = rz::PackedFromTimeT(when), latest = rz::PackedFromTimeT(when + 600);
    for (const Expected& e : corpus) {
        SCOPED_TRACE(e.name);
        std::string message = rztest::ReadFileBytes(dir / (e.name + ".eml"));
        WalkOptions options;
        options.mode = static_cast<uint8_t>(GetParam());
        Walked w = WalkMessage(message, dir / ("box-" + e.name + "/"), options);
        EXPECT_EQ(w.result, 0);
        // Compared as hex so that a failure shows the exact bytes; the letters hold code page 852
        // characters that a terminal would garble.
        EXPECT_EQ(Hex(w.letter), Hex(e.letter));
        EXPECT_EQ(w.charsetUnknown, e.unknown);
        // An ASSERT, because the loop below indexes both lists by the same number.
        ASSERT_EQ(w.attachments.size(), e.attachments.size());
        for (size_t i = 0; i < e.attachments.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& want = e.attachments[i];
            const auto& got = w.attachments[i];
            if (want.checkShort) {
                EXPECT_EQ(got.shortName, want.shortName);
            }
            if (want.checkLong) {
                EXPECT_EQ(Hex(got.longName), Hex(want.longName));
            }
            EXPECT_EQ(Hex(got.bytes), Hex(want.bytes));
            // The recorded size is that of the decoded contents, in cipher mode 3 just as in mode
            // 0.
            EXPECT_EQ(got.size, want.bytes.size());
            EXPECT_GE(got.date, earliest);
            EXPECT_LE(got.date, latest);
        }
        EXPECT_TRUE(w.leftovers.empty());
    }
    plat::SetClockForTest(0);
}

// The number reaches the walk through GetParam() as WalkOptions::mode.
INSTANTIATE_TEST_SUITE_P(CipherModes, CorpusTest, ::testing::Values(0, 3));

// --- Cases written here, where the expected result is plain to read.

std::string Head(const std::string& contentType, const std::string& extra = "") {
    // Builds the head of a message, with the empty line that ends it. Header lines given in extra
    // must bring their own line end: "X: 1\r\n" gives one more header, while "X: 1" would swallow
    // the empty line and the body would be read as part of the head.
    return "From: a@example.cz\r\nMIME-Version: 1.0\r\nContent-Type: " + contentType + "\r\n" + extra + "\r\n";
}

// The lines before the first boundary and after the closing one turn up in neither the letter nor
// an attachment. The line end before a boundary belongs to the boundary, so "letter\r\n" followed
// by "--xx" gives "letter". The first text part becomes the letter, and the second, which has no
// name, becomes an attachment numbered 1 with the extension of its type.
TEST(MimeBody, SecondTextPartPreambleEpilogueAndTree) {
    rztest::TempDir dir;
    std::string m = Head("multipart/mixed; boundary=\"xx\"") +
                    "preamble line\r\n--xx\r\n\r\nletter\r\n--xx\r\nContent-Type: text/plain\r\n\r\nsecond\r\n"
                    "--xx--\r\nepilogue line\r\n";
    Walked w = WalkMessage(m, dir / "box/");
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.letter, "letter");
    ASSERT_EQ(w.attachments.size(), 1u);
    EXPECT_EQ(w.attachments[0].shortName, "FILE0001.TXT");
    EXPECT_EQ(w.attachments[0].bytes, "second");
    // Parts are listed in the order in which they are met, the container before what it holds:
    // container, letter, attachment.
    ASSERT_EQ(w.nodes.size(), 3u);
    EXPECT_EQ(w.nodes[0].kind, rz::kPartContainer);
    EXPECT_EQ(w.nodes[1].kind, rz::kPartLetter);
    // The letter is not in the attachment list, so its node carries -1 instead of an index.
    EXPECT_EQ(w.nodes[1].attachmentIndex, -1);
    EXPECT_EQ(w.nodes[1].type, "TEXT");  // the default type
    EXPECT_EQ(w.nodes[2].kind, rz::kPartAttachment);
    EXPECT_EQ(w.nodes[2].attachmentIndex, 0);
    EXPECT_TRUE(w.leftovers.empty());
}

// The expected letters are in code page 852. In ISO-8859-2 the byte E8 is "č", which is 9F there;
// in windows-1250 the byte 9A is "š", which is E7. Where the code page lacks a character, a near
// letter is taken if there is one ("ñ" gives "n"), otherwise "?" ("€"). With an unknown or missing
// charset the bytes stay as they are and charsetUnknown is set. No boundary follows these bodies,
// so the last line end stays.
TEST(MimeBody, LetterCharsets) {
    struct Case {
        const char* charset;
        std::string body;
        std::string letter;
        bool unknown;
    } cases[] = {
        {"ISO-8859-2", "\xE8", "\x9F\r\n", false},
        {"\"windows-1250\"", "\x9A", "\xE7\r\n", false},
        {"utf-8", "\xC5\x99\xE2\x82\xAC\xC3\xB1", "\xFD?n\r\n", false},
        {"US-ASCII", "plain", "plain\r\n", false},
        {"iso-8859-1", "\xE9", "\x82\r\n", false},
        {"koi8-r", "\xC1", "?\r\n", false},  // Cyrillic a: code page 852 lacks it
        {"x-unknown", "\xC1", "\xC1\r\n", true},
        {nullptr, "\xC1", "\xC1\r\n", true},
        {nullptr, "\xC5\x99 \xC1", "\xFD \xC1\r\n", true},  // UTF-8 where it is UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset ? c.charset : "none");
        rztest::TempDir dir;
        // A null charset leaves the parameter out altogether, which is a different case from an
        // unknown name.
        std::string type = std::string("text/plain") + (c.charset ? std::string("; charset=") + c.charset : "");
        Walked w = WalkMessage(Head(type) + c.body + "\r\n", dir / "box/");
        EXPECT_EQ(Hex(w.letter), Hex(c.letter));
        EXPECT_EQ(w.charsetUnknown, c.unknown);
    }
}

// The decoder hands over bytes, not characters, so the conversion to code page 852 has to wait for
// the second byte of "ř" (C5 99) when the first ends a line. In the quoted-printable case C5
// stands before the soft break "=\r\n" and 99 after it. Converting line by line would give two
// wrong characters in place of FD.
TEST(MimeBody, UnicodeLetterInBase64AndQuotedPrintableSplitsNoCharacter) {
    // "ř" split across a soft line break and across base64 groups.
    struct Case {
        const char* encoding;
        const char* body;
    } cases[] = {
        {"quoted-printable", "a=C5=\r\n=99b\r\n"},
        {"base64", "YcWZ\r\nYg0K\r\n"},  // "ař" "b\r\n"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        rztest::TempDir dir;
        Walked w = WalkMessage(Head("text/plain; charset=UTF-8", std::string("Content-Transfer-Encoding: ") +
                                                                     c.encoding + "\r\n") + c.body,
                               dir / "box/");
        // The literal is in two pieces because a hex escape takes as many hex digits as follow:
        // "\xFDb" would be read as one escape, FDB.
        EXPECT_EQ(Hex(w.letter), Hex("a\xFD" "b\r\n"));
        EXPECT_TRUE(w.leftovers.empty());
    }
}

// A long UTF-8 letter goes through the conversion in blocks as it is
// decoded: "ř" (two bytes) at an odd offset straddles every block's end.
TEST(MimeBody, LongUnicodeLetterSplitsNoCharacterAcrossDecodedBlocks) {
    // The single "a" puts the first "ř" at offset 1, and the two-byte characters and two-byte line
    // ends after it keep the rest at odd offsets too. With 15 000 of them and 500 line ends the
    // text has 1 + 30 000 + 1 000 = 31 001 bytes, and the expected letter 16 001, one byte for
    // each "ř".
    std::string text = "a";
    std::string letter = "a";
    for (int i = 0; i < 15000; ++i) {
        text += "\xC5\x99";
        letter += '\xFD';
        if (i % 30 == 29) {
            text += "\r\n";
            letter += "\r\n";
        }
    }
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // Three bytes make one 24-bit number, cut into four 6-bit indexes from the top. Bytes missing
    // from the last group count as zero and their characters become "=": 31 001 bytes leave two
    // over after 10 333 full groups, so the text ends with one "=".
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t v = uint8_t(text[i]) << 16;
        if (i + 1 < text.size()) v |= uint8_t(text[i + 1]) << 8;
        if (i + 2 < text.size()) v |= uint8_t(text[i + 2]);
        b64 += a[v >> 18];
        b64 += a[(v >> 12) & 63];
        b64 += i + 1 < text.size() ? a[(v >> 6) & 63] : '=';
        b64 += i + 2 < text.size() ? a[v & 63] : '=';
        // A line has 76 characters, 19 groups of four, and its line end makes 78. Taking the size
        // modulo 78 therefore counts from the start of the current line without a separate
        // counter.
        if (b64.size() % 78 == 76) b64 += "\r\n";
    }
    std::string qp;
    // Each byte is written as "=XX" except CR and LF, which stay bare as real line ends of the
    // letter. An encoded "=0D=0A" would leave the body one endless line.
    for (char c : text) {
        char hex[4];
        // The cast matters where char is signed: C5 would otherwise be widened to FFFFFFC5 and no
        // longer fit the four bytes of the buffer.
        std::snprintf(hex, sizeof hex, "=%02X", static_cast<uint8_t>(c));
        qp += c == '\r' || c == '\n' ? std::string(1, c) : std::string(hex);
    }
    struct Case {
        const char* encoding;
        std::string body;
    } cases[] = {{"base64", b64 + "\r\n"}, {"quoted-printable", qp}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        rztest::TempDir dir;
        Walked w = WalkMessage(Head("text/plain; charset=UTF-8", std::string("Content-Transfer-Encoding: ") +
                                                                     c.encoding + "\r\n") + c.body,
                               dir / "box/");
        EXPECT_EQ(w.result, 0);
        // A plain true or false with the two sizes, since EXPECT_EQ would print both letters of
        // some 16 000 bytes on a failure.
        EXPECT_TRUE(w.letter == letter) << w.letter.size() << " of " << letter.size() << " bytes";
        EXPECT_TRUE(w.leftovers.empty());
    }
}

// The message/partial and message/external-body parts leave no attachment behind; the one that is
// found comes from the text part after them.
TEST(MimeBody, SkippedPartsEmptyPartAndLongPrefixes) {
    rztest::TempDir dir;
    std::string m = Head("multipart/mixed; boundary=b") + "--b\r\n\r\n--b\r\nContent-Type: message/partial; id=1\r\n\r\n"
                    "piece\r\n--b\r\nContent-Type: message/external-body\r\n\r\nx\r\n--b\r\n"
                    "Content-Type: text/plain\r\n\r\nletter\r\n--b--\r\n";
    Walked w = WalkMessage(m, dir / "box/");
    EXPECT_EQ(w.result, 0);
    // The first part had no header and no line: "!Empty BP"; as the default
    // text part it took the letter's place, so the later text is an
    // attachment.
    EXPECT_EQ(w.letter, "");
    ASSERT_EQ(w.attachments.size(), 1u);
    EXPECT_EQ(w.attachments[0].bytes, "letter");
    EXPECT_TRUE(w.leftovers.empty());
}

// "ZASILKA.1\" has 10 characters, so six levels make 60. The seventh finds 56 or more and puts
// "MSG7\" in place of the sixth component, which brings the prefix down to 55; the eighth is below
// the limit again and appends "ZASILKA.1\". That is why five such components stand before MSG7 and
// one after it.
TEST(MimeBody, EncapsulatedMessagesBeyondFiftySixCharactersUseMsgFolders) {
    // Eight nested forwarded messages: the prefix grows by "ZASILKA.1\"; once
    // it holds 56 characters or more its last component becomes "MSG<n>\"
    // (the part counter), and it grows again from there.
    std::string inner = "From: z@example.cz\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=f.bin\r\n"
                        "\r\ndata\r\n";
    for (int i = 0; i < 8; ++i)
        inner = "From: z@example.cz\r\nMIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n" + inner;
    rztest::TempDir dir;
    Walked w = WalkMessage(inner, dir / "box/");
    ASSERT_FALSE(w.attachments.empty());
    // The contents of an inner message are recorded before the entry of the message around it, so
    // the deepest file comes first.
    std::string deepest = w.attachments[0].longName;
    EXPECT_EQ(deepest, "ZASILKA.1\\ZASILKA.1\\ZASILKA.1\\ZASILKA.1\\ZASILKA.1\\MSG7\\ZASILKA.1\\f.bin");
    EXPECT_NE(deepest.find("f.bin"), std::string::npos);
    EXPECT_TRUE(w.leftovers.empty());
}

// The short name has room for 8 characters and 3 of extension: "jpeg" is cut to "JPE", and for
// "~1" the base gives way from PICTURE to PICTUR. The long name has no such limit and takes the
// same mark in front of its whole extension, "picture~2.jpeg".
TEST(MimeBody, UniqueNamesAcrossAttachments) {
    rztest::TempDir dir;
    std::string m = Head("multipart/mixed; boundary=b");
    for (int i = 0; i < 3; ++i)
        m += "--b\r\nContent-Type: image/jpeg; name=\"picture.jpeg\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n";
    m += "--b--\r\n";
    Walked w = WalkMessage(m, dir / "box/");
    ASSERT_EQ(w.attachments.size(), 3u);
    EXPECT_EQ(w.attachments[0].shortName, "PICTURE.JPE");
    EXPECT_EQ(w.attachments[1].shortName, "PICTUR~1.JPE");
    EXPECT_EQ(w.attachments[2].shortName, "PICTUR~2.JPE");
    EXPECT_EQ(w.attachments[2].longName, "picture~2.jpeg");
    // The length is given because the contents, "AAEC" decoded, begin with a zero byte, at which a
    // plain literal would end.
    EXPECT_EQ(w.attachments[1].bytes, std::string("\x00\x01\x02", 3));
}

// In "#:&D*" the "#" stands for 3 bytes (35 - 32), and the other four characters less 32 are 26,
// 6, 36 and 10, which join to 68 69 0A, "hi\n". The whole block from "begin" to "end" leaves the
// letter. The second block announces 6 bytes in its "&" but brings three characters instead of
// eight and has no "end", so its lines stay in the letter as they came.
TEST(MimeBody, PlainBodyWithUuencodedFile) {
    rztest::TempDir dir;
    // "hi\n" uuencoded.
    std::string m = "From: a@example.cz\r\nSubject: x\r\n\r\ntext before\r\nbegin 644 hi.txt\r\n#:&D*\r\n`\r\nend\r\n"
                    "text after\r\nbegin 644 broken.txt\r\n&&&&\r\n";
    WalkOptions options;
    options.plainBody = true;
    Walked w = WalkMessage(m, dir / "box/", options);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.letter, "text before\r\ntext after\r\nbegin 644 broken.txt\r\n&&&&\r\n");
    ASSERT_EQ(w.attachments.size(), 1u);
    EXPECT_EQ(w.attachments[0].shortName, "HI.TXT");
    EXPECT_EQ(w.attachments[0].bytes, "hi\n");
    EXPECT_EQ(w.files.size(), 4u);  // .dop, .sou, .so3 and the one attachment
}

// A "begin" line whose name keeps nothing as a file name (only dots and
// folder separators) gives the attachment the name of an unnamed part, the
// short and the long one, numbered like any attachment.
TEST(MimeBody, UuencodedFileWithoutAUsableNameIsNamedAsAnUnnamedPart) {
    // Both kinds of separator are tried, with and without a separator at the end. Such a name must
    // not reach the disk or the attachment list, where ".." would lead out of a folder.
    for (const char* name : {"..\\..", "..", "..\\..\\", "../.."}) {
        rztest::TempDir dir;
        // "hi\n" uuencoded, first under a usable name.
        std::string m = std::string("From: a@example.cz\r\nSubject: x\r\n\r\ntext\r\n") +
                        "begin 644 hi.txt\r\n#:&D*\r\n`\r\nend\r\nbegin 644 " + name + "\r\n#:&D*\r\n`\r\nend\r\n";
        WalkOptions options;
        options.plainBody = true;
        Walked w = WalkMessage(m, dir / "box/", options);
        EXPECT_EQ(w.result, 0) << name;
        EXPECT_EQ(w.letter, "text\r\n") << name;
        ASSERT_EQ(w.attachments.size(), 2u) << name;
        EXPECT_EQ(w.attachments[0].shortName, "HI.TXT") << name;
        // Number 2, because hi.txt before it counts as the first attachment although it has a name
        // of its own.
        EXPECT_EQ(w.attachments[1].shortName, "FILE0002") << name;
        EXPECT_EQ(w.attachments[1].longName, "FILE0002") << name;
        EXPECT_EQ(w.attachments[1].bytes, "hi\n") << name;
    }
}

// --- Hostile bodies.

TEST(MimeBody, HundredThousandOneLinePartsPastTheLastFileCode) {
    // The message already holds all but three of the attachments that
    // three-character codes can name: three more are stored, the rest of the
    // 100 000 parts are dropped, each in constant time.
    const int parts = 100000;
    // 27 * 53 * 53 = 75 843 codes. Starting at 75 840 leaves the numbers 75 840, 75 841 and 75
    // 842, so the limit is reached after three files instead of some 76 000, and the test stays
    // quick.
    const int codes = 27 * 53 * 53;
    std::string m = Head("multipart/mixed; boundary=b") + "--b\r\n\r\nletter\r\n";
    m.reserve(parts * 60);
    for (int i = 0; i < parts; ++i) m += "--b\r\nContent-Type: application/octet-stream; name=a.bin\r\n\r\nx\r\n";
    m += "--b--\r\n";
    rztest::TempDir dir;
    WalkOptions options;
    options.firstAttachment = codes - 3;
    Walked w = WalkMessage(m, dir / "box/", options);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.letter, "letter");
    ASSERT_EQ(w.attachments.size(), 3u);
    EXPECT_EQ(w.attachments[2].bytes, "x");
    // The attachments stored here are called a.bin, a~1.bin and a~2.bin: the marks start afresh,
    // whatever number the first attachment has.
    EXPECT_EQ(w.attachments[2].shortName, "A~2.BIN");
    // A dropped part still gets its node in the tree: 100 000 parts, the container and the letter.
    EXPECT_EQ(w.nodes.size(), static_cast<size_t>(parts) + 2);
    EXPECT_TRUE(w.leftovers.empty());
}

// Seven names go round, so part 7 is the second "n0.bin" and part 14 the third. Each body holds
// the part's own number, which shows that contents and order were not mixed up while names were
// made unique.
TEST(MimeBody, ThousandsOfOneLineAttachmentsKeepUniqueNamesAndOrder) {
    const int parts = 3000;
    std::string m = Head("multipart/mixed; boundary=b") + "--b\r\n\r\nletter\r\n";
    for (int i = 0; i < parts; ++i)
        m += "--b\r\nContent-Type: application/octet-stream; name=\"n" + std::to_string(i % 7) + ".bin\"\r\n\r\n" +
             std::to_string(i) + "\r\n";
    m += "--b--\r\n";
    rztest::TempDir dir;
    Walked w = WalkMessage(m, dir / "box/");
    EXPECT_EQ(w.result, 0);
    ASSERT_EQ(w.attachments.size(), static_cast<size_t>(parts));
    EXPECT_EQ(w.attachments[0].shortName, "N0.BIN");
    EXPECT_EQ(w.attachments[7].shortName, "N0~1.BIN");
    EXPECT_EQ(w.attachments[14].longName, "n0~2.bin");
    EXPECT_EQ(w.attachments[199].bytes, "199");
    EXPECT_EQ(w.attachments.back().bytes, std::to_string(parts - 1));
    // One file for each attachment and the three of the message itself (.dop, .sou, .so3).
    EXPECT_EQ(w.files.size(), static_cast<size_t>(parts) + 3);
    EXPECT_TRUE(w.leftovers.empty());
}

// Two outcomes are accepted, and result tells which one applies. In both, the first line
// "AAECAwQF" gives the bytes 00 to 05 and the part is kept; they differ in what becomes of the
// damaged line and of the text part after it.
TEST(MimeBody, Base64WithAForeignCharacterKeepsWhatWasDecoded) {
    rztest::TempDir dir;
    std::string m = Head("multipart/mixed; boundary=b") +
                    "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                    "AAECAwQF\r\nBgcI!AoL\r\nDA0O\r\n--b\r\nContent-Type: text/plain\r\n\r\nlater\r\n--b--\r\n";
    Walked w = WalkMessage(m, dir / "box/");
    ASSERT_GE(w.attachments.size(), 1u);
    if (w.result == rz::kBodyBadBase64) {
        // The line with the foreign character and everything after is lost.
        EXPECT_EQ(Hex(w.attachments[0].bytes), "000102030405");
        // This outcome ends the walk, so the text part behind the damaged one is not reached and
        // there is no letter.
        EXPECT_EQ(w.letter, "");
    } else {
        // A decoder that skips characters outside the alphabet (RFC 2045),
        // as Python's does.
        EXPECT_EQ(w.result, 0);
        if (mimetest::HaveDebianPython()) {
            bool ok = false;
            std::string python = mimetest::RunOracle("base64", "AAECAwQF\r\nBgcI!AoL\r\nDA0O\r\n", &ok);
            EXPECT_TRUE(ok);
            // The oracle prints the decoded bytes as hex and ends with a line feed, hence the one
            // added on the left.
            EXPECT_EQ(Hex(w.attachments[0].bytes) + "\n", python);
        }
        EXPECT_EQ(w.letter, "later");
    }
    EXPECT_TRUE(w.leftovers.empty());
}

// "YWI" has 18 bits, of which 16 make "ab" and the last two are dropped. In "#86)C" the count is 3
// and 24, 22, 9 and 35 join to "abc". A decoder that went on looking for "=" or "end" would read
// the boundary as data and lose the GIF.
TEST(MimeBody, PartsCutShortAtTheirBoundaryKeepTheNextPart) {
    // Unpadded base64 and a uuencoded file without its zero-count line both
    // end at the boundary; the part after them is still taken.
    struct Case {
        const char* encoding;
        const char* body;
        std::string bytes;
    } cases[] = {
        {"base64", "YWI\r\n", "ab"},
        {"x-uuencode", "begin 644 a.bin\r\n#86)C\r\n", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        rztest::TempDir dir;
        std::string m = Head("multipart/mixed; boundary=b") + "--b\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Transfer-Encoding: " + c.encoding + "\r\n\r\n" + c.body +
                        "--b\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--b--\r\n";
        Walked w = WalkMessage(m, dir / "box/");
        EXPECT_EQ(w.result, 0);
        ASSERT_EQ(w.attachments.size(), 2u);
        EXPECT_EQ(w.attachments[0].bytes, c.bytes);
        // The type image/gif gives the extension, and the part before it has taken number 1.
        EXPECT_EQ(w.attachments[1].shortName, "FILE0002.GIF");
        EXPECT_EQ(w.attachments[1].bytes, "GIF");
    }
}

TEST(MimeBody, AHeadWithoutItsEmptyLineEndsAtTheBoundary) {
    rztest::TempDir dir;
    std::string m = Head("multipart/mixed; boundary=b") + "--b\r\nContent-Type: text/plain\r\n--b\r\n"
                    "Content-Type: image/gif; name=a.gif\r\n\r\nGIF\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n"
                    "From: x@example.cz\r\n--b--\r\n";
    Walked w = WalkMessage(m, dir / "box/");
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.letter, "");
    ASSERT_EQ(w.attachments.size(), 2u);
    EXPECT_EQ(w.attachments[0].shortName, "A.GIF");
    EXPECT_EQ(w.attachments[0].bytes, "GIF");
    EXPECT_EQ(w.attachments[1].shortName, "ZASILKA.1\\DOPIS.TXT");
    EXPECT_EQ(w.attachments[1].bytes, "From: x@example.cz\r\n");
}

TEST(MimeBody, ScrambledMessagesNeverCrashOrLeaveTemporaryFiles) {
    // Pieces of real structure in random order and nesting.
    const char* pieces[] = {
        "--a\r\n", "--a--\r\n", "--b\r\n", "--b--\r\n", "\r\n",
        "Content-Type: multipart/mixed; boundary=b\r\n", "Content-Type: multipart/digest; boundary=a\r\n",
        "Content-Type: message/rfc822\r\n", "MIME-Version: 1.0\r\n", "Content-Transfer-Encoding: base64\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n", "Content-Transfer-Encoding: x-uuencode\r\n",
        "Content-Type: application/ms-tnef\r\n", "Content-Type: text/plain; charset=utf-8\r\n",
        "begin 644 x.bin\r\n", "#86)C\r\n", "`\r\n", "end\r\n", "QUJD\r\n", "=C5=99=\r\n", "\xC5\x99\xFF text\r\n",
        "Content-Disposition: attachment; filename=\"=?UTF-8?Q?=C5=99?=\"\r\n",
    };
    // Every damaged header line is logged; here that must not become a
    // daily log file in the working folder (a call's frame discards it too).
    rz::SetLogSink(rz::DiscardingSink);
    // A fixed start value gives the same 400 messages in each run, so a failure can be repeated.
    uint32_t x = 12345;
    for (int round = 0; round < 400; ++round) {
        std::string m = Head("multipart/mixed; boundary=a");
        for (int i = 0; i < 80; ++i) {
            x = x * 1103515245 + 12345;
            // The upper half of the number is used because the low bits of a generator of this
            // kind repeat after a few steps, which would put the same few pieces in a fixed order.
            m += pieces[(x >> 16) % (sizeof pieces / sizeof pieces[0])];
        }
        rztest::TempDir dir;
        WalkOptions options;
        options.mode = round % 2 ? 3 : 0;
        Walked w = WalkMessage(m, dir / "box/", options);
        // Nothing limits the disk here, so damaged base64 is the one error the walk may report;
        // other damage has to be taken as it comes.
        EXPECT_TRUE(w.result == 0 || w.result == rz::kBodyBadBase64) << w.result;
        EXPECT_TRUE(w.leftovers.empty());
        for (const auto& a : w.attachments) EXPECT_EQ(a.size, a.bytes.size());
    }
    rz::SetLogSink(nullptr);
}

// The count of attachments follows the depth limit and not the 1000 levels sent. Inner messages
// are recorded before the ones around them: attachment 0 is the one at the limit, which holds
// "innermost", and the last belongs to the outermost message and has a prefix of one component.
TEST(MimeBody, ThousandNestedMessagesStopDescending) {
    rztest::TempDir dir;
    std::string m;
    for (int i = 0; i < 1000; ++i) m += "From: a@example.cz\r\nMIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n";
    m += "From: z@example.cz\r\n\r\ninnermost\r\n";
    Walked w = WalkMessage(m, dir / "box/");
    EXPECT_EQ(w.result, 0);
    EXPECT_LE(w.maxDepth, rz::kMaxBodyDepth);
    // One DOPIS.TXT per level taken apart, and the level at the limit kept
    // with every deeper line.
    ASSERT_EQ(w.attachments.size(), static_cast<size_t>(rz::kMaxBodyDepth) + 1);
    EXPECT_NE(w.attachments[0].bytes.find("innermost\r\n"), std::string::npos);
    EXPECT_EQ(w.attachments.back().longName, "ZASILKA.1\\DOPIS.TXT");
    EXPECT_TRUE(w.leftovers.empty());
}

// Spaces and tabs after a boundary are allowed, on the separating lines, on the closing one and on
// the one that cuts a head short. The part b.gif has no empty line and no body, and is stored as
// an empty attachment instead of being dropped; the text after it is an attachment because the
// letter is already taken.
TEST(MimeBody, BoundaryLinesWithTransportPadding) {
    rztest::TempDir dir;
    std::string m = Head("multipart/mixed; boundary=b") + "pre\r\n--b \t\r\n\r\nletter\r\n--b  \r\n"
                    "Content-Type: image/gif; name=a.gif\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nGIF\r\n"
                    "--b\t\r\nContent-Type: image/gif; name=b.gif\r\n--b \r\n"
                    "Content-Type: text/plain; name=c.txt\r\n\r\ntext\r\n--b-- \r\nepilogue\r\n";
    Walked w = WalkMessage(m, dir / "box/");
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.letter, "letter");
    ASSERT_EQ(w.attachments.size(), 3u);
    EXPECT_EQ(w.attachments[0].bytes, "GIF");
    EXPECT_EQ(w.attachments[1].shortName, "B.GIF");
    EXPECT_EQ(w.attachments[1].bytes, "");
    EXPECT_EQ(w.attachments[2].bytes, "text");
}

// Without a boundary there is nothing to split at, so the lines that look like one are ordinary
// contents. The last line end stays, as no boundary follows to claim it.
TEST(MimeBody, MultipartWithoutBoundaryIsKeptWhole) {
    rztest::TempDir dir;
    Walked w = WalkMessage(Head("multipart/mixed") + "--x\r\n\r\nsome text\r\n--x--\r\n", dir / "box/");
    EXPECT_EQ(w.result, 0);
    ASSERT_EQ(w.attachments.size(), 1u);
    EXPECT_EQ(w.attachments[0].shortName, "FILE0001");
    EXPECT_EQ(w.attachments[0].bytes, "--x\r\n\r\nsome text\r\n--x--\r\n");
}

TEST(MimeBody, MissingClosingBoundaryRunsToTheEnd) {
    rztest::TempDir dir;
    std::string m = Head("multipart/mixed; boundary=b") + "--b\r\n\r\nletter\r\n--b\r\n"
                    "Content-Type: application/pdf; name=a.pdf\r\n\r\n%PDF\r\nlast line";
    Walked w = WalkMessage(m, dir / "box/");
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.letter, "letter");
    ASSERT_EQ(w.attachments.size(), 1u);
    // "last line" came without a line end and is stored with one, since lines are written out
    // whole and no boundary follows to take the end away.
    EXPECT_EQ(w.attachments[0].bytes, "%PDF\r\nlast line\r\n");
    EXPECT_TRUE(w.leftovers.empty());
}

TEST(MimeBody, ThousandNestedMultipartsStopDescendingAndKeepTheRest) {
    rztest::TempDir dir;
    std::string open, close;
    for (int i = 0; i < 1000; ++i) {
        // Names such as b1 and b10 share their beginning, so a walker that compared only the start
        // of a line would take an inner boundary for an outer one.
        std::string b = "b" + std::to_string(i);
        open += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
        // Each closing line goes in front of those before it, so that b999 closes first and b0
        // last.
        close = "--" + b + "--\r\n" + close;
    }
    std::string m = "From: a@example.cz\r\nMIME-Version: 1.0\r\n" + open + "Content-Type: text/plain\r\n\r\ndeep text\r\n" + close;
    Walked w = WalkMessage(m, dir / "box/");
    EXPECT_EQ(w.result, 0);
    EXPECT_LE(w.maxDepth, rz::kMaxBodyDepth);
    ASSERT_EQ(w.attachments.size(), 1u);
    // The part at the depth limit holds every deeper line, the text too.
    EXPECT_NE(w.attachments[0].bytes.find("deep text\r\n"), std::string::npos);
    EXPECT_NE(w.attachments[0].bytes.find("--b999--"), std::string::npos);
    // The text lies below the depth limit and is contents of the one attachment, not a part of its
    // own, so no letter is found.
    EXPECT_EQ(w.letter, "");
    EXPECT_TRUE(w.leftovers.empty());
}

// The limit of 65 536 bytes per file lets the short letter through and stops the attachment in the
// middle: the base64 body decodes to 100 * 3000 = 300 000 bytes, the 7bit one has 100 * 1002 = 100
// 200. The two encodings are tried because the contents reach the file in different ways. The
// letter, written earlier, survives, while the half-written attachment is not recorded.
TEST(MimeBody, DiskFullWhileWritingAnAttachmentGivesWriteFailedAndNoTemporaryFile) {
    for (const char* encoding : {"base64", "7bit"}) {
        SCOPED_TRACE(encoding);
        rztest::TempDir dir;
        std::string big = std::string(encoding) == "base64" ? std::string(4000, 'A') + "\r\n" : std::string(1000, 'x') + "\r\n";
        std::string body;
        for (int i = 0; i < 100; ++i) body += big;
        std::string m = Head("multipart/mixed; boundary=b") + "--b\r\n\r\nletter\r\n--b\r\n"
                        "Content-Type: application/octet-stream; name=big.bin\r\nContent-Transfer-Encoding: " +
                        encoding + "\r\n\r\n" + body + "--b\r\nContent-Type: image/gif; name=later.gif\r\n\r\nGIF\r\n--b--\r\n";
        WalkOptions options;
        options.fileSizeLimit = 64 * 1024;
        Walked w = WalkMessage(m, dir / "box/", options);
        EXPECT_EQ(w.result, rz::kBodyWriteFailed);
        EXPECT_EQ(w.letter, "letter");
        EXPECT_TRUE(w.attachments.empty());  // later parts are not stored
        EXPECT_TRUE(w.leftovers.empty());
    }
}

// --- TNEF.

using mimetest::MessageProps;
using mimetest::Tnef;
using mimetest::Title;

// Builds a TNEF stream with a letter body and three attachments: one with title and date, one with
// binary contents, one without a title. An empty correlator leaves the key out of the stream;
// otherwise it is stored with a zero byte at its end. The attachments' attributes have to stay in
// this order, as the ones that follow each 0x00069002 belong to the same attachment.
std::string WinmailDat(const std::string& correlator, bool body = true) {
    Tnef t;
    t.Attr(1, 0x00089006, std::string("\x00\x00\x01\x00", 4));
    if (!correlator.empty()) t.Attr(1, 0x00069003, MessageProps(correlator + '\0'));
    if (body) t.Attr(1, 0x0002800C, "Body of the letter.\r\n");
    t.Attr(2, 0x00069002, std::string(14, '\x01'));
    t.Attr(2, 0x00018010, Title("report.txt"));
    t.Attr(2, 0x00038013, mimetest::Date(2026, 1, 5, 7, 8, 10));
    t.Attr(2, 0x0006800F, "first attachment data\n");
    t.Attr(2, 0x00069002, std::string(14, '\x02'));
    t.Attr(2, 0x00018010, Title("picture.bin"));
    // The length counts the 4 escaped bytes and the 7 of " binary"; without it the leading zero
    // byte would leave an empty string.
    t.Attr(2, 0x0006800F, std::string("\x00\x01\x02\xff binary", 11));
    t.Attr(2, 0x00069002, std::string(14, '\x03'));
    t.Attr(2, 0x0006800F, "untitled");
    return t.bytes;
}

// Wraps the stream as base64 in a message with a one-line letter. The header lines go into the
// head of the message itself, where the correlator is looked for, and not into the TNEF part. With
// parts above 1 the same stream is repeated, so the parts carry the same names and the same key.
std::string TnefMessage(const std::string& stream, const std::string& header, int parts = 1) {
    std::string b64;
    {
        static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        size_t i = 0;
        for (; i + 2 < stream.size(); i += 3) {
            uint32_t v = (uint8_t(stream[i]) << 16) | (uint8_t(stream[i + 1]) << 8) | uint8_t(stream[i + 2]);
            for (int k = 18; k >= 0; k -= 6) b64 += a[(v >> k) & 63];
            // i / 3 is the number of the group just written; after the 19th group the line has 76
            // characters.
            if ((i / 3) % 19 == 18) b64 += "\r\n";
        }
        // One or two bytes are left over here, never three. One gives two characters and "==", two
        // give three characters and "=".
        if (i < stream.size()) {
            uint32_t v = uint8_t(stream[i]) << 16;
            if (i + 1 < stream.size()) v |= uint8_t(stream[i + 1]) << 8;
            b64 += a[(v >> 18) & 63];
            b64 += a[(v >> 12) & 63];
            b64 += i + 1 < stream.size() ? a[(v >> 6) & 63] : '=';
            b64 += '=';
        }
        b64 += "\r\n";
    }
    std::string m = Head("multipart/mixed; boundary=t", header) + "--t\r\n\r\nletter\r\n";
    for (int i = 0; i < parts; ++i)
        m += "--t\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64;
    return m + "--t--\r\n";
}

// What Debian's tnef tool extracts: file name -> bytes.
std::vector<std::pair<std::string, std::string>> TnefTool(const std::string& stream) {
    std::vector<std::pair<std::string, std::string>> out;
    rztest::TempDir dir;
    rztest::WriteFileBytes(dir / "winmail.dat", stream);
    // The steps are joined with &&, so without the tool, or when it fails, "ls" does not run and
    // the list stays empty, which the caller takes as "not installed".
    std::string cmd = "cd '" + dir.path() + "' && mkdir out && tnef --number-backups -C out winmail.dat 2>/dev/null && ls out";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::string name = buf;
        // Cuts off the line feed that fgets leaves at the end of the name.
        name.erase(name.find_last_not_of("\n") + 1);
        out.emplace_back(name, rztest::ReadFileBytes(dir / ("out/" + name)));
    }
    pclose(p);
    return out;
}

// Each of the two parts gives four attachments, the body as DOPIS.TXT.<n> and then its three
// files, eight in all. The key in the stream equals the one in the header, which is what lets the
// parts be taken apart.
TEST(TnefExtract, BodyAndTitledFilesAsAttachmentsLikeTheTnefTool) {
    std::string stream = WinmailDat("00000000ABCDEF");
    rztest::TempDir dir;
    Walked w = WalkMessage(TnefMessage(stream, "X-MS-TNEF-Correlator: 00000000ABCDEF\r\n", 2), dir / "box/");
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.letter, "letter");
    ASSERT_EQ(w.attachments.size(), 8u);
    EXPECT_EQ(w.attachments[0].shortName, "DOPIS.TXT.1");
    EXPECT_EQ(w.attachments[0].bytes, "Body of the letter.\r\n");
    EXPECT_EQ(w.attachments[1].shortName, "REPORT.TXT");
    EXPECT_EQ(w.attachments[1].longName, "report.txt");
    // The date from the stream and not the time of the walk: 46 is 2026 less 1980, then the month,
    // day, hour and minute; the last 5 is 10 seconds counted in twos.
    EXPECT_EQ(w.attachments[1].date, (46u << 25) | (1u << 21) | (5u << 16) | (7u << 11) | (8u << 5) | 5u);
    EXPECT_EQ(w.attachments[2].longName, "picture.bin");
    EXPECT_EQ(w.attachments[3].shortName, "file0003");  // no title: the count in hexadecimal
    EXPECT_EQ(w.attachments[3].bytes, "untitled");
    EXPECT_EQ(w.attachments[4].shortName, "DOPIS.TXT.2");  // the second TNEF part
    EXPECT_EQ(w.contentFlags, 0);
    EXPECT_TRUE(w.leftovers.empty());
    // The same files as the tnef tool extracts.
    auto tool = TnefTool(stream);
    // Placed after the checks that need no tool, so those are made on a system without it too.
    if (tool.empty()) GTEST_SKIP() << "Debian's tnef tool is not installed";
    for (const auto& [name, bytes] : tool) {
        bool found = false;
        // Entries 1 to 3 are the files of the first part; 0 is the body. A match by contents is
        // enough because the tool may name the untitled file differently, but one found by its
        // name must have equal contents as well.
        for (size_t i = 1; i < 4; ++i)
            if (w.attachments[i].longName == name || w.attachments[i].bytes == bytes) {
                found = true;
                EXPECT_EQ(Hex(w.attachments[i].bytes), Hex(bytes)) << name;
            }
        EXPECT_TRUE(found) << name;
    }
}

// A TNEF part that belongs to another message (its key differs from the
// header's, or the header is missing) or is no TNEF stream at all is not
// taken apart, and it does not vanish either: it is stored as it came, an
// ordinary attachment under its own name.
TEST(TnefExtract, WrongOrMissingCorrelatorKeepsThePartAsItCame) {
    // The first header differs from the key in its last character, X in place of F; the second
    // case has no header at all.
    std::string stream = WinmailDat("00000000ABCDEF");
    for (const char* header : {"X-MS-TNEF-Correlator: 00000000ABCDEX\r\n", ""}) {
        rztest::TempDir dir;
        Walked w = WalkMessage(TnefMessage(stream, header), dir / "box/");
        EXPECT_EQ(w.result, 0);
        ASSERT_EQ(w.attachments.size(), 1u) << header;
        EXPECT_EQ(w.attachments[0].shortName, "WINMAIL.DAT");
        EXPECT_EQ(w.attachments[0].longName, "winmail.dat");
        // Stored as it came means after base64 decoding: the bytes equal the stream and not its
        // encoded text.
        EXPECT_EQ(Hex(w.attachments[0].bytes), Hex(stream));
        EXPECT_EQ(w.attachments[0].size, stream.size());
        EXPECT_TRUE(w.leftovers.empty());
    }
    // A stream without a key needs no header; not TNEF at all is kept too.
    rztest::TempDir dir;
    Walked w = WalkMessage(TnefMessage(WinmailDat(""), ""), dir / "box/");
    // Body and three files: the part was taken apart although the message has no correlator, as
    // there is no key to compare.
    EXPECT_EQ(w.attachments.size(), 4u);
    rztest::TempDir dir2;
    w = WalkMessage(TnefMessage("not a tnef stream", ""), dir2 / "box/");
    ASSERT_EQ(w.attachments.size(), 1u);
    EXPECT_EQ(w.attachments[0].bytes, "not a tnef stream");
    EXPECT_TRUE(w.leftovers.empty());
}

// The setting lives in the mailbox's own configuration file, so a post office and a mailbox folder
// have to exist first, and the file must be written before the walk, which is told just the
// mailbox name.
TEST(TnefExtract, MailboxThatKeepsTnefGetsTheStreamWhole) {
    rztest::TempDir root;
    rztest::MakePostOffice(root);
    rztest::CallPostOffice call(root);
    ASSERT_EQ(call.code(), 0);
    char folder[rz::kPathSize];
    rz::BoxFolder(folder, "SKEEP");
    plat::MakeFolders(folder);
    rz::LocalConfig lek;
    rz::DefaultLocalConfig(&lek);
    // Sets the one bit and leaves the other default flags of that byte alone.
    lek.bytes[rz::lek::BoxFlags.offset] |= rz::lek::kKeepTnef;
    ASSERT_EQ(rz::WriteLocalConfigFile(folder, lek), 0);

    std::string stream = WinmailDat("");
    WalkOptions options;
    options.mode = 3;
    options.mailboxName = "SKEEP";
    Walked w = WalkMessage(TnefMessage(stream, "", 2), folder, options);
    EXPECT_EQ(w.result, 0);
    // Both flags, because the two parts went different ways: the first was kept whole, the second
    // gave files.
    EXPECT_EQ(w.contentFlags, rz::kContentTnefKept | rz::kContentTnefFiles);
    // The first part is kept as .tnf; the second, with .tnf existing, is extracted.
    ASSERT_EQ(w.attachments.size(), 4u);
    // Number 1, although it comes from the second TNEF part: the part that was kept whole is not
    // counted.
    EXPECT_EQ(w.attachments[0].shortName, "DOPIS.TXT.1");
    // The stream is stored under the mailbox's cipher like the other files, so it has to be opened
    // with the mode that the walk used, 3.
    int h = rz::OpenStoreFile(WalkCipher(3), (std::string(folder) + "0000abcd.tnf").c_str(), plat::kRdOnly | plat::kBinary);
    ASSERT_GE(h, 0);
    // Ten bytes more than expected, so that a file that came out too long shows up in the
    // comparison instead of being cut to the right length.
    std::string tnf(stream.size() + 10, '\0');
    int n = rz::ReadStoreFile(h, tnf.data(), static_cast<unsigned>(tnf.size()));
    rz::CloseStoreFile(h);
    // A failed read returns no positive count and is compared as an empty string, which fails the
    // test without a bad length reaching substr.
    EXPECT_EQ(Hex(tnf.substr(0, n > 0 ? n : 0)), Hex(stream));
    bool kept = false;
    for (const auto& node : w.nodes) kept |= node.kind == rz::kPartTnefKept;
    EXPECT_TRUE(kept);
    EXPECT_TRUE(w.leftovers.empty());
}

}  // namespace
