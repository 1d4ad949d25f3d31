// tnef_fallback_test.cpp - TNEF parts that give nothing to extract are kept
// as they came, and the titles of extracted files are converted from the
// stream's code page into the store charset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime_body_walk.h"
#include "mime_helpers.h"
#include "support/temp_dir.h"
#include "tnef_stream.h"

namespace {

using mimetest::Hex;
using mimetest::Tnef;
using mimetest::Walked;
using mimetest::WalkMessage;

std::string Base64(const std::string& data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<uint8_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= static_cast<uint8_t>(data[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
        if (out.size() % 78 == 76) out += "\r\n";
    }
    return out + "\r\n";
}

// A message with a letter and the stream as an application/ms-tnef part
// (its name parameter as given, none when empty).
std::string Message(const std::string& stream, const std::string& name) {
    std::string m = "From: a@example.cz\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=t\r\n\r\n"
                    "--t\r\n\r\nletter\r\n--t\r\nContent-Type: application/ms-tnef";
    if (!name.empty()) m += "; name=\"" + name + "\"";
    return m + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(stream) + "--t--\r\n";
}

// A body in RTF only: message properties with PR_RTF_COMPRESSED, no
// attBody, no attachment.
std::string RtfOnly() {
    Tnef t;
    t.Attr(1, 0x00089006, std::string("\x00\x00\x01\x00", 4));  // attTnefVersion
    std::string props;
    mimetest::U32(&props, 1);
    mimetest::U32(&props, 0x10090102);  // PR_RTF_COMPRESSED
    mimetest::U32(&props, 1);
    std::string rtf = "LZFu compressed RTF would be here";
    mimetest::U32(&props, static_cast<uint32_t>(rtf.size()));
    props += rtf;
    mimetest::Pad(&props);
    t.Attr(1, 0x00069003, props);
    return t.bytes;
}

// Attachments without a title and without data yield nothing either.
std::string EmptyAttachments() {
    Tnef t;
    t.Attr(2, 0x00069002, std::string(14, '\x01'));
    t.Attr(2, 0x00069002, std::string(14, '\x02'));
    return t.bytes;
}

TEST(TnefFallback, NothingToExtractKeepsThePartByteForByte) {
    struct Case {
        const char* what;
        std::string stream;
        std::string name;
        const char* shortName;
        const char* longName;
    } cases[] = {
        {"RTF only, named", RtfOnly(), "zprava.dat", "ZPRAVA.DAT", "zprava.dat"},
        {"RTF only, no name", RtfOnly(), "", "WINMAIL.DAT", "winmail.dat"},
        {"attachments without data", EmptyAttachments(), "winmail.dat", "WINMAIL.DAT", "winmail.dat"},
        {"no signature", std::string("\x78\x9F\x3E\x23\x01\x00garbage", 13), "", "WINMAIL.DAT", "winmail.dat"},
    };
    for (const Case& c : cases) {
        rztest::TempDir dir;
        Walked w = WalkMessage(Message(c.stream, c.name), dir / "box/");
        EXPECT_EQ(w.result, 0) << c.what;
        EXPECT_EQ(w.letter, "letter") << c.what;
        ASSERT_EQ(w.attachments.size(), 1u) << c.what;
        EXPECT_EQ(w.attachments[0].shortName, c.shortName) << c.what;
        EXPECT_EQ(w.attachments[0].longName, c.longName) << c.what;
        EXPECT_EQ(Hex(w.attachments[0].bytes), Hex(c.stream)) << c.what;
        EXPECT_EQ(w.attachments[0].size, c.stream.size()) << c.what;
        EXPECT_TRUE(w.leftovers.empty()) << c.what;
        // The part's node is an ordinary attachment.
        bool attachment = false;
        for (const auto& node : w.nodes) attachment |= node.kind == 2 && node.attachmentIndex == 0;
        EXPECT_TRUE(attachment) << c.what;
    }
}

// A second TNEF part that yields nothing does not take a body number: the
// body of the next one is still "DOPIS.TXT.1".
TEST(TnefFallback, AKeptPartTakesNoBodyNumber) {
    Tnef body;
    body.Attr(1, 0x0002800C, "text\r\n");
    std::string m = "From: a@example.cz\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=t\r\n\r\n"
                    "--t\r\n\r\nletter\r\n--t\r\nContent-Type: application/ms-tnef\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    Base64(RtfOnly()) + "--t\r\nContent-Type: application/ms-tnef\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    Base64(body.bytes) + "--t--\r\n";
    rztest::TempDir dir;
    Walked w = WalkMessage(m, dir / "box/");
    ASSERT_EQ(w.attachments.size(), 2u);
    EXPECT_EQ(w.attachments[0].shortName, "WINMAIL.DAT");
    EXPECT_EQ(w.attachments[1].shortName, "DOPIS.TXT.1");
    EXPECT_EQ(w.attachments[1].bytes, "text\r\n");
}

// Titles are bytes in the sender's code page (attOemCodepage, Windows-1250
// when the stream names none); the store keeps code page 852.
TEST(TnefFallback, TitlesAreConvertedFromTheStreamsCodePage) {
    struct Case {
        const char* what;
        uint32_t codePage;   // 0: no attOemCodepage
        std::string title;
        std::string longName;  // in code page 852
    } cases[] = {
        {"none named: Windows-1250", 0, "\x9Akoda \xE8\x2E 1.txt", "\xE7koda \x9F. 1.txt"},
        {"Windows-1250", 1250, "P\xF8\xEDloha.doc", "P\xFD\xA1loha.doc"},
        {"code page 852 as it is", 852, "\xE7koda.txt", "\xE7koda.txt"},
        {"ISO-8859-2", 28592, "\xB9koda.txt", "\xE7koda.txt"},
        {"UTF-8", 65001, "\xC5\xA1koda \xC4\x8D.txt", "\xE7koda \x9F.txt"},
        {"ISO-8859-1: a letter 852 lacks loses its accent", 28591, "Ren\xE9\xC3.txt", "Ren\x82" "A.txt"},
    };
    for (const Case& c : cases) {
        Tnef t;
        if (c.codePage) {
            std::string pages;
            mimetest::U32(&pages, c.codePage);
            mimetest::U32(&pages, 0);
            t.Attr(1, 0x00069007, pages);
        }
        t.Attr(2, 0x00069002, std::string(14, '\x01'));
        t.Attr(2, 0x00018010, mimetest::Title(c.title.c_str()));
        t.Attr(2, 0x0006800F, "data");
        rztest::TempDir dir;
        Walked w = WalkMessage(Message(t.bytes, "winmail.dat"), dir / "box/");
        ASSERT_EQ(w.attachments.size(), 1u) << c.what;
        EXPECT_EQ(Hex(w.attachments[0].longName), Hex(c.longName)) << c.what;
        EXPECT_EQ(w.attachments[0].bytes, "data") << c.what;
    }
}

}  // namespace
