// What the composer writes for the bytes real MTAs refuse or misread, read
// back with Python's email package: the plain form only for ASCII that SMTP
// carries, every text in the charset its label names, two-digit hours with
// the zone offset of the stored time, the related part's type as a
// parameter, no control character inside an encoded word, Message-IDs that
// two post offices never share, and attachment names with their accents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/text.h"
#include "mime/rfc822_date.h"
#include "outgoing/composer.h"
#include "platform/clock.h"
#include "store/adr_file.h"
#include "composer_helpers.h"
#include "support/temp_dir.h"

namespace {

using composertest::OracleView;
using composertest::OutgoingPostOffice;
using composertest::QueuedMessage;
using composertest::Written;

#define REQUIRE_PYTHON() \
    if (!composertest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed"

std::vector<composertest::QueuedAddress> Addresses() {
    return {{"Jan Novák <jan.novak@example.cz>", rz::kAdrOriginator}, {"petr@example.org", 0}};
}

struct Composed {
    int code = -1;
    std::string dat, head;
    OracleView view;
};

Composed Compose(const OutgoingPostOffice& office, const Written& w) {
    Composed c;
    c.code = rz::ComposeMessage(w.base.c_str(), w.record, true);
    if (c.code != rz::kComposeOk) return c;
    c.dat = composertest::ReadStore(w.base + "dat", w.record.bytes[rz::zas::CipherMode.offset]);
    c.head = c.dat.substr(0, c.dat.find("\n\n") + 1);
    std::string plain = office.root() / "composed.eml";
    rztest::WriteFileBytes(plain, c.dat);
    c.view = composertest::ReadWithPython(plain);
    std::filesystem::remove(plain);
    return c;
}

bool AllAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// The form and the charset of the text by the "mim" settings and the text.
TEST(ComposerWire, TextGoesInTheFormAndCharsetItsLabelNames) {
    REQUIRE_PYTHON();
    const std::string longLine(1500, 'x');
    struct Case {
        const char* name;
        int charsetCode;  // -1: no "mim" file
        uint8_t mimeFlag;
        std::string subject, letter;
        bool mime;
        std::string label;         // charset of the text part
        std::string text;          // the text as UTF-8
        std::string subjectRead;   // the subject as Python decodes it
    } cases[] = {
        // A box-drawing character has no ASCII look-alike.
        {"plain, transliterated", -1, 0, "Zkouška ░", "Zkouška ░\r\n", false, "", "Zkouska ?\n", "Zkouska ?"},
        {"plain with a line SMTP cannot carry", -1, 0, "Dlouhá", longLine + "\r\nkonec\r\n", true, "us-ascii",
         longLine + "\nkonec\n", "Dlouha"},
        {"code 2 is US-ASCII", 2, 1, "Zkouška", "Zkouška ░\r\n", true, "us-ascii", "Zkouska ?\n", "Zkouska"},
        {"code 3 is US-ASCII", 3, 1, "Zkouška", "Zkouška ░\r\n", true, "us-ascii", "Zkouska ?\n", "Zkouska"},
        {"code 5 is ISO-8859-1", 5, 1, "Müller Zkouška", "Müller Zkouška ÷\r\n", true, "iso-8859-1",
         "Müller Zkouska ÷\n", "Müller Zkouska"},
        {"code 4 asked plain: ISO-8859-2 MIME", 4, 0, "Zkouška", "Zkouška\r\n", true, "iso-8859-2", "Zkouška\n",
         "Zkouška"},
        {"code 4 asked plain, ASCII text stays plain", 4, 0, "Test", "Hello\r\n", false, "", "Hello\n", "Test"},
    };
    for (const Case& k : cases) {
        OutgoingPostOffice office;
        QueuedMessage m;
        m.addresses = Addresses();
        m.subject = k.subject;
        m.letter = k.letter;
        m.charsetCode = k.charsetCode;
        m.mimeFlag = k.mimeFlag;
        Written w = composertest::WriteQueued(office, m);
        Composed c = Compose(office, w);
        ASSERT_EQ(c.code, rz::kComposeOk) << k.name;
        ASSERT_TRUE(c.view.ok) << k.name;
        EXPECT_TRUE(c.view.defects.empty()) << k.name;
        EXPECT_TRUE(AllAscii(c.dat)) << k.name;
        size_t longest = 0, start = 0;
        while (start < c.dat.size()) {
            size_t end = c.dat.find('\n', start);
            if (end == std::string::npos) end = c.dat.size();
            longest = std::max(longest, end - start);
            start = end + 1;
        }
        EXPECT_LE(longest, 998u) << k.name;
        EXPECT_EQ(c.view.HeaderCount("MIME-Version"), k.mime ? 1 : 0) << k.name;
        ASSERT_EQ(c.view.parts.size(), 1u) << k.name;
        if (k.mime) EXPECT_EQ(c.view.parts[0].charset, k.label) << k.name;
        std::string text = c.view.parts[0].payload;
        if (k.label == "iso-8859-1" || k.label == "iso-8859-2")
            text = composertest::Iconv(text, k.label.c_str(), "UTF-8");
        EXPECT_EQ(text, k.text) << k.name;
        EXPECT_EQ(c.view.Header("Subject"), k.subjectRead) << k.name;
    }
}

// Control characters of the subject are blanks before they are encoded.
TEST(ComposerWire, ControlCharactersNeverReachAnEncodedWord) {
    REQUIRE_PYTHON();
    for (int code : {-1, 4}) {
        OutgoingPostOffice office;
        QueuedMessage m;
        m.addresses = Addresses();
        m.subject = "Řádek\njedna\r\ttab";
        m.letter = "x\r\n";
        m.charsetCode = code;
        Written w = composertest::WriteQueued(office, m);
        Composed c = Compose(office, w);
        ASSERT_EQ(c.code, rz::kComposeOk);
        ASSERT_TRUE(c.view.ok);
        EXPECT_EQ(c.head.find("=0A"), std::string::npos) << c.head;
        EXPECT_EQ(c.head.find("=0D"), std::string::npos) << c.head;
        EXPECT_EQ(c.view.Header("Subject"), code == 4 ? "Řádek jedna  tab" : "Radek jedna  tab") << code;
    }
}

// The Date header: the hour with two digits, the zone offset that applied at
// the stored time, whatever the season of the sending moment.
TEST(ComposerWire, DateHasTwoDigitHoursAndTheStoredTimesOffset) {
    const char* saved = std::getenv("TZ");
    std::string old = saved ? saved : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    struct Case {
        rz::BrokenDownTime stored;
        rz::BrokenDownTime sent;
        const char* date;
    } cases[] = {
        {{2026, 1, 5, 1, 24, 32}, {2026, 7, 1, 12, 0, 0}, "Mon, 5 Jan 2026 01:24:32 +0100"},
        {{2026, 7, 5, 9, 5, 2}, {2026, 12, 1, 12, 0, 0}, "Sun, 5 Jul 2026 09:05:02 +0200"},
        {{2026, 12, 24, 23, 59, 58}, {2026, 12, 24, 23, 59, 58}, "Thu, 24 Dec 2026 23:59:58 +0100"},
    };
    for (const Case& k : cases) {
        plat::SetClockForTest(rz::TimeTFromPacked(rz::Pack(k.sent)));
        OutgoingPostOffice office;
        QueuedMessage m;
        m.addresses = Addresses();
        m.letter = "x\r\n";
        Written w = composertest::WriteQueued(office, m);
        rz::PutU32(w.record.bytes, rz::zas::MessageDate, rz::Pack(k.stored));
        int code = rz::ComposeMessage(w.base.c_str(), w.record, true);
        plat::SetClockForTest(0);
        ASSERT_EQ(code, rz::kComposeOk);
        std::string dat = composertest::ReadStore(w.base + "dat", w.record.bytes[rz::zas::CipherMode.offset]);
        EXPECT_EQ(dat.rfind(std::string("Date: ") + k.date + "\n", 0), 0u) << k.date << "\n" << dat;
    }
    if (saved) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// Two post offices of one domain that queue a message with the same
// identifier in the same second still give two Message-IDs.
TEST(ComposerWire, MessageIdsOfTwoPostOfficesDiffer) {
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        OutgoingPostOffice office;
        QueuedMessage m;
        m.addresses = Addresses();
        m.letter = "x\r\n";
        Written w = composertest::WriteQueued(office, m);
        ASSERT_EQ(rz::ComposeMessage(w.base.c_str(), w.record, true), rz::kComposeOk);
        std::string dat = composertest::ReadStore(w.base + "dat", w.record.bytes[rz::zas::CipherMode.offset]);
        std::smatch found;
        ASSERT_TRUE(std::regex_search(dat, found, std::regex("\nMessage-ID: (<0000A1B25D98528F0\\.[0-9A-F]{16}@example\\.cz>)\n")))
            << dat;
        ids.push_back(found[1]);
    }
    EXPECT_NE(ids[0], ids[1]);
}

// multipart/related names its root's type as a parameter (RFC 2387), both
// as the message's own type and nested in multipart/alternative.
TEST(ComposerWire, RelatedTypeIsAParameter) {
    REQUIRE_PYTHON();
    for (bool withText : {false, true}) {
        OutgoingPostOffice office;
        QueuedMessage m;
        m.addresses = Addresses();
        m.hasLetter = withText;
        m.letter = withText ? "Text\r\n" : "";
        m.charsetCode = 4;
        m.attachments = {{"LETTER.HTM", "letter.html", "<p>Ahoj <img src=\"cid:i@x\"></p>\r\n"},
                         {"IMG.PNG", "img.png", "PNGDATA"}};
        rz::MfdRecord root, image;
        root.flag = 1;
        root.name = "00000001";
        root.charset = "ISO-8859-2";
        root.contentType = "text/html";
        root.bodyNumber = 0;
        image.name = "00000002";
        image.parent = "00000001";
        image.contentType = "image/png";
        image.headers = "Content-Id: <i@x>\r\n";
        image.bodyNumber = 1;
        m.mfd = {root, image};
        Written w = composertest::WriteQueued(office, m);
        Composed c = Compose(office, w);
        ASSERT_EQ(c.code, rz::kComposeOk);
        ASSERT_TRUE(c.view.ok);
        EXPECT_TRUE(c.view.defects.empty());
        EXPECT_TRUE(std::regex_search(c.dat, std::regex("multipart/related; boundary=\"[^\"]+R\";\n type=\"text/html\"\n")))
            << c.dat;
        EXPECT_EQ(c.dat.find(" type: "), std::string::npos) << c.dat;
        bool sawRelated = false;
        for (const auto& p : c.view.parts) sawRelated = sawRelated || p.type == "multipart/related";
        EXPECT_TRUE(sawRelated);
    }
}

// Attachment names keep their accents in the MIME form (RFC 2231 in UTF-8,
// long ones in continuations, an ASCII type name beside them); the uuencode
// form, which has no charset, gives the transliteration.
TEST(ComposerWire, AttachmentNamesKeepTheirAccents) {
    REQUIRE_PYTHON();
    std::string longName;
    while (longName.size() < 200) longName += "žluťoučký kůň ";
    longName += ".txt";
    struct Case {
        std::string name;
        bool uuencode;
        std::string read;
    } cases[] = {
        {"příloha.txt", false, "příloha.txt"},
        {"plain name.txt", false, "plain name.txt"},
        {"say \"hi\".txt", false, "say \"hi\".txt"},
        {longName, false, longName},
        {"příloha.txt", true, "priloha.txt"},
    };
    for (const Case& k : cases) {
        OutgoingPostOffice office;
        QueuedMessage m;
        m.addresses = Addresses();
        m.letter = "See the file.\r\n";
        m.uue = k.uuencode;
        m.attachments = {{"PRILOHA.TXT", k.name, "data"}};
        Written w = composertest::WriteQueued(office, m);
        Composed c = Compose(office, w);
        ASSERT_EQ(c.code, rz::kComposeOk) << k.name;
        ASSERT_TRUE(c.view.ok) << k.name;
        EXPECT_TRUE(c.view.defects.empty()) << k.name;
        EXPECT_TRUE(AllAscii(c.dat)) << k.name;
        if (k.uuencode) {
            ASSERT_EQ(c.view.uu.size(), 1u);
            EXPECT_EQ(c.view.uu[0].first, k.read);
            continue;
        }
        ASSERT_EQ(c.view.parts.size(), 3u) << k.name;
        EXPECT_EQ(c.view.parts[2].filename, k.read) << k.name;
        EXPECT_EQ(c.view.parts[2].payload, "data") << k.name;
        // The fallback for readers without RFC 2231.
        EXPECT_TRUE(std::regex_search(c.dat, std::regex("Content-Type: application/octet-stream; name=\"[ -~]+\"\n")))
            << k.name;
    }
}

}  // namespace
