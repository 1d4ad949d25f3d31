// composer_test.cpp - queued messages written into a temporary post office
// as a workstation client leaves them, composed, and read back by Debian's
// Python email package: headers (RFC 2047 words decoded by Python) equal
// what was queued, every attachment decodes to the bytes of its file, the
// text equals the letter converted by iconv, blind copies never show.
// Plus the result codes, the header-value quoting and the size check.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "composer_helpers.h"
#include "outgoing/composer.h"
#include "platform/files.h"
#include "post/internet_config_state.h"
#include "post/queue_files.h"
#include "store/adr_file.h"
#include "store/attachment_list.h"
#include "store/config.h"
#include "store/directory.h"
#include "store/key_set.h"
#include "store/store_file.h"
#include "store/structure_file.h"
#include "store/zas_record.h"

namespace {

using composertest::OracleView;
using composertest::OutgoingPostOffice;
using composertest::QueuedAttachment;
using composertest::QueuedMessage;
using composertest::Written;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the helper and the test body would run on. Put it first in a test,
// before a post office is built.
#define REQUIRE_PYTHON() \
    if (!composertest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed"

// The source text is UTF-8. The second constant is the transliteration expected of the plain form,
// with accented letters replaced by their base letters and the length in characters kept, so
// "Příliš" pairs with "Prilis".
const char kCzech[] = "Příliš žluťoučký kůň úpěl ďábelské ódy";
const char kCzechAscii[] = "Prilis zlutoucky kun upel dabelske ody";

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Callers pass a
// different seed for each file, so two attachments that changed places would not compare equal.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Drops a CR only when an LF follows directly; a lone CR stays. "a\r\r\nb" becomes "a\r\nb": the
// first CR is followed by another CR and is kept, the second goes. Text parts are compared after
// this step, because a composed message ends its lines with a bare LF.
std::string CrLfToLf(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

// The originator and two recipients, one of them a blind copy.
std::vector<composertest::QueuedAddress> UsualAddresses() {
    // The originator's name carries an accent, so the From header shows whether names are
    // transliterated or encoded. The blind copy's "tajny" appears nowhere else in the usual
    // message, so finding it in the head means a leak.
    return {{"Jan Novák <jan.novak@example.cz>", rz::kAdrOriginator},
            {"Petr Svoboda <petr@example.org>", 0},
            {"tajny@example.net", rz::kAdrKindBcc}};
}

// Unless the code is kComposeOk the other fields stay empty, so assert the code first. The view's
// ok also stays false when Python was not asked to read the message.
struct Composed {
    int code = -1;
    std::string dat;    // the plain text of base + "dat"
    std::string head;   // up to the first empty line
    OracleView view;
};

// Composes the queued message in this process, then reads the output back in two ways: as text for
// exact searches, and through Python for the decoded view. Pass false for the last argument in a
// test that must also run without Python.
Composed Compose(const OutgoingPostOffice& office, const Written& w, bool readWithPython = true) {
    Composed c;
    c.code = rz::ComposeMessage(w.base.c_str(), w.record, true);
    if (c.code != rz::kComposeOk) return c;
    // The output is stored in the message's own cipher mode, so the mode is taken from the header
    // record that WriteQueued returned.
    c.dat = composertest::ReadStore(w.base + "dat", w.record.bytes[rz::zas::CipherMode.offset]);
    size_t end = c.dat.find("\n\n");
    // The end + 1 keeps the line feed of the last header line, so a pattern ending in "\n" also
    // matches that line. "A: 1\n\nx" gives "A: 1\n". Without an empty line the whole text counts
    // as the head.
    c.head = c.dat.substr(0, end == std::string::npos ? c.dat.size() : end + 1);
    if (readWithPython) {
        // Python cannot read an enciphered store file, so it gets a plain copy. The copy is
        // removed again because a test may compose a second message in the same post office.
        std::string plain = office.root() / "composed.eml";
        rztest::WriteFileBytes(plain, c.dat);
        c.view = composertest::ReadWithPython(plain);
        std::filesystem::remove(plain);
    }
    return c;
}

// Measures lines without their line feed and checks the longest one, so a bad text gives one
// failure instead of one for each line.
void ExpectEveryLineWithin(const std::string& text, size_t limit) {
    size_t start = 0, longest = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed ends at the end of the text. For "ab\ncde" the ends are
        // 2 and 6, the lengths 2 and 3, and start becomes 7, past the size of 6, which stops the
        // loop.
        if (end == std::string::npos) end = text.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    EXPECT_LE(longest, limit);
}

// With no "mim" file, no attachment and no line over 998 characters, nothing calls for MIME.
// Subject, names and text are therefore reduced to ASCII instead of being encoded.
TEST(Composer, PlainMessageIsAsciiRfc822WithLinesUpTo998Whole) {
    REQUIRE_PYTHON();
    OutgoingPostOffice office;
    QueuedMessage m;
    m.subject = "Příliš žluťoučký kůň";
    m.addresses = UsualAddresses();
    // The longest line SMTP carries; a longer one makes the message MIME.
    const std::string longLine(998, 'x');
    // The line holding a lone dot must come out unchanged, since doubling leading dots belongs to
    // the SMTP transfer and not to the stored message. The last line has no line end on purpose.
    m.letter = std::string(kCzech) + "\r\nDruhá řádka.\r\n" + longLine + "\r\n.\r\nkonec";
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w);
    ASSERT_EQ(c.code, rz::kComposeOk);
    ASSERT_TRUE(c.view.ok);
    EXPECT_TRUE(c.view.defects.empty());

    EXPECT_EQ(c.view.HeaderCount("MIME-Version"), 0);
    EXPECT_EQ(c.view.Header("Subject"), "Prilis zlutoucky kun");
    EXPECT_EQ(c.view.Header("X-Mailer"), "Brontix v.3.32c");
    // After the identifier comes the message's packed DOS date and time, the same moment as in the
    // Date check: 5D98 is year 1980 + 46, month 12, day 24, and 528F is 10:20 and 15 steps of two
    // seconds. The 0 before the dot is the part letter, and the 16 digits after it are random.
    EXPECT_TRUE(std::regex_match(c.view.Header("Message-ID"), std::regex("<0000A1B25D98528F0\\.[0-9A-F]{16}@example\\.cz>")))
        << c.view.Header("Message-ID");
    // rfind with position 0 is a starts-with test. What follows the time is left unchecked.
    EXPECT_EQ(c.view.Header("Date").rfind("Thu, 24 Dec 2026 10:20:30 ", 0), 0u) << c.view.Header("Date");
    EXPECT_EQ(c.view.Addresses("From"), std::vector<std::string>{"jan.novak@example.cz"});
    EXPECT_EQ(c.view.Header("From"), "Jan Novak <jan.novak@example.cz>");
    EXPECT_EQ(c.view.Header("Reply-To"), c.view.Header("From"));
    EXPECT_EQ(c.view.Addresses("To"), std::vector<std::string>{"petr@example.org"});
    EXPECT_EQ(c.view.HeaderCount("Bcc"), 0);
    // Searches the whole head and not just a Bcc header, so a blind copy that slipped into another
    // header would be caught as well.
    EXPECT_EQ(c.head.find("tajny"), std::string::npos);

    ASSERT_EQ(c.view.parts.size(), 1u);
    EXPECT_EQ(c.view.parts[0].type, "text/plain");
    // Every line whole, transliterated, and the unended last line ended.
    EXPECT_EQ(c.view.parts[0].payload,
              std::string(kCzechAscii) + "\nDruha radka.\n" + longLine + "\n.\nkonec\n");
    for (unsigned char ch : c.dat) EXPECT_LT(ch, 0x80);
}

TEST(Composer, CzechTextWithCharsetCode4IsIso88592QuotedPrintable) {
    REQUIRE_PYTHON();
    OutgoingPostOffice office;
    QueuedMessage m;
    // The underscore and the question mark have a meaning of their own inside an RFC 2047 encoded
    // word, so they must be escaped there. The length matters too: an encoded word may have 75
    // characters at most, so this subject does not fit into one when encoded as a whole.
    m.subject = "Zpráva: kůň_úpěl? (důležité) a ještě delší předmět, ať";
    m.addresses = UsualAddresses();
    // The comma belongs to the quoted name. If the quotes were lost on the way, Python would read
    // two addresses here instead of one.
    m.addresses.push_back({"\"Svoboda, Petr\" <svoboda@example.org>", rz::kAdrKindCc});
    m.charsetCode = 4;
    std::string longLine;
    // 400 times 10 characters make a line of 4000, far over the 998 allowed, so it can travel only
    // if quoted-printable breaks it with soft line ends.
    for (int i = 0; i < 400; ++i) longLine += "žluťoučký ";
    // The other hard cases for the encoding are a line that starts with a dot and spaces at the
    // end of a line, which a mail system may strip unless they are encoded.
    m.letter = std::string(kCzech) + "\r\n" + longLine + "\r\n.tečka na začátku\r\nkonec  \r\n";
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w);
    ASSERT_EQ(c.code, rz::kComposeOk);
    ASSERT_TRUE(c.view.ok);
    EXPECT_TRUE(c.view.defects.empty());

    EXPECT_EQ(c.view.Header("MIME-Version"), "1.0");
    EXPECT_EQ(c.view.Header("Subject"), m.subject);
    EXPECT_EQ(c.view.Header("From"), "Jan Novák <jan.novak@example.cz>");
    EXPECT_EQ(c.view.Addresses("cc"), std::vector<std::string>{"svoboda@example.org"});
    // back() relies on the cc name being the last display name in the view.
    EXPECT_EQ(c.view.displayNames.back().second, "Svoboda, Petr");
    ASSERT_EQ(c.view.parts.size(), 1u);
    EXPECT_EQ(c.view.parts[0].type, "text/plain");
    EXPECT_EQ(c.view.parts[0].charset, "iso-8859-2");
    // The payload is in the part's own character set, not in UTF-8. The expected bytes take the
    // same route as the letter, from code page 852 to ISO-8859-2, but through iconv, so the
    // composer's own tables are not used to check themselves.
    EXPECT_EQ(c.view.parts[0].payload,
              CrLfToLf(composertest::Iconv(composertest::ToCp852(m.letter), "CP852", "ISO-8859-2")));
    // 76 is the longest line quoted-printable allows. The check covers the head as well, so folded
    // headers must keep to it too.
    ExpectEveryLineWithin(c.dat, 76);
    for (unsigned char ch : c.dat) EXPECT_LT(ch, 0x80);
}

TEST(Composer, OneAttachmentMakesMultipartMixed) {
    REQUIRE_PYTHON();
    OutgoingPostOffice office;
    QueuedMessage m;
    m.subject = "Report";
    m.addresses = UsualAddresses();
    m.letter = "See the attachment.\r\n";
    // 70001 is 3 * 23333 + 2, so the base64 text ends in a padded group. The accented long name
    // must win over the short one in the part's filename.
    m.attachments = {{"VYROCNI.PDF", "Výroční zpráva 2026.pdf", RandomBytes(70001, 1)}};
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w);
    ASSERT_EQ(c.code, rz::kComposeOk);
    ASSERT_TRUE(c.view.ok);
    EXPECT_TRUE(c.view.defects.empty());
    // The view lists a container before its children: the multipart itself, the letter, then the
    // attachment. The attachment alone brings this about, as the message has no "mim" file.
    ASSERT_EQ(c.view.parts.size(), 3u);
    EXPECT_EQ(c.view.parts[0].type, "multipart/mixed");
    EXPECT_EQ(c.view.parts[1].type, "text/plain");
    EXPECT_EQ(c.view.parts[1].charset, "us-ascii");
    EXPECT_EQ(c.view.parts[1].payload, "See the attachment.\n");
    EXPECT_EQ(c.view.parts[2].type, "application/octet-stream");
    EXPECT_EQ(c.view.parts[2].filename, "Výroční zpráva 2026.pdf");
    EXPECT_EQ(c.view.parts[2].payload, m.attachments[0].bytes);
    // The closing delimiter, with its two dashes at the end, must be there, or a reader would take
    // the message as cut short. The boundary repeats the identifier and the time of the message.
    EXPECT_NE(c.dat.find("\n--=_(0000A1B2.5D98528F)_=--\n"), std::string::npos);
    ExpectEveryLineWithin(c.dat, 76);
}

TEST(Composer, SeveralAttachmentsOfAnEncipheredMessage) {
    REQUIRE_PYTHON();
    // The view is compared with the same expectations in all three modes, so the cipher mode of
    // the queue files must not show in the composed message. A fresh post office for each mode
    // keeps the runs apart.
    for (uint8_t mode : {uint8_t{0}, uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(mode);
        OutgoingPostOffice office;
        QueuedMessage m;
        m.cipherMode = mode;
        m.subject = "Three files";
        m.addresses = UsualAddresses();
        m.letter = "Three files follow.\r\n";
        // The text file's CR LF pairs must survive, because an attachment is carried byte for
        // byte. The second file has no long name and falls back to the short one; its 4097 bytes
        // are one more than 4096. The third is empty and must still become a part.
        m.attachments = {{"A.TXT", "first file.txt", "plain text\r\nsecond line\r\n"},
                         {"DATA.BIN", "", RandomBytes(4097, 2)},
                         {"EMPTY.DAT", "empty.dat", ""}};
        Written w = composertest::WriteQueued(office, m);
        Composed c = Compose(office, w);
        ASSERT_EQ(c.code, rz::kComposeOk);
        ASSERT_TRUE(c.view.ok);
        ASSERT_EQ(c.view.parts.size(), 5u);
        EXPECT_EQ(c.view.parts[1].payload, "Three files follow.\n");
        const char* names[] = {"first file.txt", "DATA.BIN", "empty.dat"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(c.view.parts[2 + i].filename, names[i]);
            EXPECT_EQ(c.view.parts[2 + i].payload, m.attachments[i].bytes) << names[i];
        }
    }
}

TEST(Composer, UuencodedAttachmentsFollowThePlainText) {
    REQUIRE_PYTHON();
    OutgoingPostOffice office;
    QueuedMessage m;
    m.subject = "Uuencoded";
    m.addresses = UsualAddresses();
    m.letter = "Text before.\r\n";
    m.uue = true;
    // A full uuencoded line carries 45 bytes. 1000 is 22 * 45 + 10 and ends in a short line, while
    // 45 fills exactly one line, so both ways of ending are covered.
    m.attachments = {{"REPORT.TXT", "report.txt", RandomBytes(1000, 3)}, {"B.BIN", "", RandomBytes(45, 4)}};
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w);
    ASSERT_EQ(c.code, rz::kComposeOk);
    ASSERT_TRUE(c.view.ok);
    // Uuencoded files are part of the text itself, so the message stays in the plain form although
    // it has attachments.
    EXPECT_EQ(c.view.HeaderCount("MIME-Version"), 0);
    EXPECT_EQ(c.view.HeaderCount("Content-type"), 0);
    ASSERT_EQ(c.view.uu.size(), 2u);
    EXPECT_EQ(c.view.uu[0].first, "report.txt");
    EXPECT_EQ(c.view.uu[0].second, m.attachments[0].bytes);
    EXPECT_EQ(c.view.uu[1].first, "B.BIN");
    EXPECT_EQ(c.view.uu[1].second, m.attachments[1].bytes);
    // An empty line must separate the letter from the first "begin" line, and the name on that
    // line is the long one where there is one.
    EXPECT_EQ(c.view.parts[0].payload.rfind("Text before.\n\nbegin 666 report.txt\n", 0), 0u);
}

// A TNEF stream with the correlation key among its message properties.
std::string TnefStream(const std::string& key) {
    std::string s;
    // Little-endian writers, as TNEF numbers are stored. They take the target string because they
    // fill both the stream and the property block.
    auto u16 = [](std::string* t, uint16_t v) {
        t->push_back(static_cast<char>(v));
        t->push_back(static_cast<char>(v >> 8));
    };
    auto u32 = [&](std::string* t, uint32_t v) {
        u16(t, static_cast<uint16_t>(v));
        u16(t, static_cast<uint16_t>(v >> 16));
    };
    // Appends one attribute: level, identifier, length, data, then the sum of the data bytes
    // modulo 65536. The data "AB" gives 65 + 66 = 131, stored as 83 00.
    auto attr = [&](uint8_t level, uint32_t id, const std::string& data) {
        s.push_back(static_cast<char>(level));
        u32(&s, id);
        u32(&s, static_cast<uint32_t>(data.size()));
        s += data;
        uint16_t sum = 0;
        for (unsigned char ch : data) sum = static_cast<uint16_t>(sum + ch);
        u16(&s, sum);
    };
    // The stream opens with the TNEF signature and a 16-bit key; the attributes follow directly.
    u32(&s, 0x223E9F78);
    u16(&s, 1);
    std::string props;
    // One property holding one value: the count, the tag, the number of values, the length of the
    // value, and its bytes.
    u32(&props, 1);
    u32(&props, 0x007F0102);
    u32(&props, 1);
    // The length is that of the key alone, while the value is then padded to a multiple of four.
    // With a 15-byte key the block has 16 + 15 = 31 bytes and gets one zero byte, which a reader
    // must not count as part of the key.
    u32(&props, static_cast<uint32_t>(key.size()));
    props += key;
    while (props.size() % 4) props.push_back('\0');
    attr(1, 0x00069003, props);
    attr(1, 0x0002800C, "Body of the letter.\r\n");
    return s;
}

TEST(Composer, TnefFileGoesAsMsTnefPartWithItsCorrelator) {
    REQUIRE_PYTHON();
    OutgoingPostOffice office;
    QueuedMessage m;
    m.cipherMode = 2;
    m.subject = "TNEF";
    m.addresses = UsualAddresses();
    m.letter = "Letter.\r\n";
    // The explicit 15 keeps the closing zero byte in the key, which the constructor would drop if
    // it were given the literal alone. The header is expected to carry the 14 characters before
    // it.
    m.tnef = TnefStream(std::string("00000000ABCDEF\0", 15));
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w);
    ASSERT_EQ(c.code, rz::kComposeOk);
    ASSERT_TRUE(c.view.ok);
    EXPECT_EQ(c.view.Header("X-MS-TNEF-Correlator"), "00000000ABCDEF");
    ASSERT_EQ(c.view.parts.size(), 3u);
    EXPECT_EQ(c.view.parts[0].type, "multipart/mixed");
    EXPECT_EQ(c.view.parts[1].payload, "Letter.\n");
    EXPECT_EQ(c.view.parts[2].type, "application/ms-tnef");
    EXPECT_EQ(c.view.parts[2].payload, m.tnef);

    // A key that could break the head line is left out, the file still goes.
    m.id = 0x0000A1B3;
    // Written as it is, this key would end the header line in the middle and turn the rest into a
    // line of its own.
    m.tnef = TnefStream("bad\r\nkey");
    Written w2 = composertest::WriteQueued(office, m);
    Composed c2 = Compose(office, w2);
    ASSERT_EQ(c2.code, rz::kComposeOk);
    EXPECT_EQ(c2.view.HeaderCount("X-MS-TNEF-Correlator"), 0);
    ASSERT_EQ(c2.view.parts.size(), 3u);
    EXPECT_EQ(c2.view.parts[2].payload, m.tnef);
}

// FD is the letter ý in ISO-8859-2, the character set that the structure records declare for this
// file, so these are raw bytes and not UTF-8. The two cid links name the Content-Id values that
// the image parts must carry for the pictures to show.
const std::string kHtml = "<html><body><p>Dobr\xFD den</p><img src=\"cid:img1@example.cz\">"
                          "<img src=\"cid:img2@example.cz\"></body></html>\r\n";

// The arguments follow the order of the record's fields. The last one is the zero-based position
// of the part's file among the message's attachments.
rz::MfdRecord Mfd(uint32_t flag, const char* name, const char* parent, const char* charset, const char* type,
                  const char* headers, int32_t body) {
    rz::MfdRecord r;
    r.flag = flag;
    r.name = name;
    r.parent = parent;
    r.charset = charset;
    r.contentType = type;
    r.headers = headers;
    r.bodyNumber = body;
    return r;
}

// The expected tree puts the letter beside the HTML as its plain alternative, and the images
// beside the HTML in a related part. EXTRA.BIN is claimed by no record, so it hangs on the outer
// mixed part as an ordinary attachment.
TEST(Composer, HtmlLetterWithTwoInlineImagesFromMfd) {
    REQUIRE_PYTHON();
    OutgoingPostOffice office;
    QueuedMessage m;
    m.subject = "HTML";
    m.addresses = UsualAddresses();
    m.charsetCode = 4;
    m.letter = "Dobrý den\r\n";
    const std::string png1 = RandomBytes(3000, 5), png2 = RandomBytes(3001, 6), extra = RandomBytes(100, 7);
    m.attachments = {{"LETTER.HTM", "letter.html", kHtml},
                     {"IMG1.PNG", "img1.png", png1},
                     {"IMG2.PNG", "img2.png", png2},
                     {"EXTRA.BIN", "extra.bin", extra}};
    // The HTML record has no parent, and both images name it as theirs through "00000001". Their
    // body numbers 0, 1 and 2 pick the first three attachments, so changing the order of the
    // attachment list means changing these numbers.
    m.mfd = {Mfd(1, "00000001", "", "ISO-8859-2", "text/html", "Content-Id: <root@example.cz>\r\n", 0),
             Mfd(0, "00000002", "00000001", "", "image/png",
                 "Content-Id: <img1@example.cz>\r\nContent-Location: obrazek 1.png\r\n"
                 "Content-Description: \"first picture\"\r\n",
                 1),
             Mfd(0, "00000003", "00000001", "", "image/png", "Content-Id: <img2@example.cz>\r\n", 2)};
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w);
    ASSERT_EQ(c.code, rz::kComposeOk);
    ASSERT_TRUE(c.view.ok);
    EXPECT_TRUE(c.view.defects.empty());
    std::vector<std::string> types;
    // Putting the depth before the type lets one comparison check the nesting and the order of the
    // parts together.
    for (const auto& p : c.view.parts) types.push_back(std::to_string(p.depth) + " " + p.type);
    EXPECT_EQ(types, (std::vector<std::string>{"0 multipart/mixed", "1 multipart/alternative", "2 text/plain",
                                               "2 multipart/related", "3 text/html", "3 image/png", "3 image/png",
                                               "1 application/octet-stream"}));
    ASSERT_EQ(c.view.parts.size(), 8u);
    EXPECT_EQ(c.view.parts[2].payload, "Dobr\xFD den\n");
    EXPECT_EQ(c.view.parts[4].charset, "iso-8859-2");
    // The claimed HTML file goes out as text, so its line ends are normalised. An HTML file that
    // no structure claims keeps its CR LF, as the test with the damaged structure expects.
    EXPECT_EQ(c.view.parts[4].payload, CrLfToLf(kHtml));
    EXPECT_EQ(c.view.parts[4].Header("Content-Id"), "<root@example.cz>");
    EXPECT_EQ(c.view.parts[5].payload, png1);
    EXPECT_EQ(c.view.parts[5].Header("Content-Id"), "<img1@example.cz>");
    EXPECT_EQ(c.view.parts[5].Header("Content-Location"), "obrazek 1.png");
    // The quoted description loses its quotes and has its space written as %20, while the unquoted
    // Content-Location above keeps its space.
    EXPECT_EQ(c.view.parts[5].Header("Content-Description"), "first%20picture");
    EXPECT_EQ(c.view.parts[6].payload, png2);
    EXPECT_EQ(c.view.parts[6].Header("Content-Id"), "<img2@example.cz>");
    EXPECT_EQ(c.view.parts[7].filename, "extra.bin");
    EXPECT_EQ(c.view.parts[7].payload, extra);
}

// A structure file: multipart/related holding the HTML text and two images.
std::string StructureFile() {
    // Builds the tree in memory and lets the store's own writer turn it into bytes, so the test
    // does not repeat the file format.
    rz::MimePartNode* root = rz::NewPartNode();
    rz::SetPartText(&root->Type, "MULTIPART");
    rz::SetPartText(&root->Subtype, "RELATED");
    root->Kind = rz::kPartContainer;
    root->PartId = 1;
    const char* ids[] = {"<html@example.cz>", "<img1@example.cz>", "<img2@example.cz>"};
    for (int i = 0; i < 3; ++i) {
        // Once appended, a node belongs to the root, and freeing the root's tree at the end
        // releases it too. Do not free the children one by one.
        rz::MimePartNode* n = rz::NewPartNode();
        rz::SetPartText(&n->Type, i == 0 ? "TEXT" : "IMAGE");
        rz::SetPartText(&n->Subtype, i == 0 ? "HTML" : "GIF");
        if (i == 0) rz::SetPartText(&n->Charset, "ISO-8859-2");
        rz::SetPartText(&n->ContentId, ids[i]);
        n->Kind = rz::kPartAttachment;
        // Ties node i to attachment i: the HTML file must come first in the message's attachment
        // list and the two images after it, in the order of ids.
        n->AttachmentIndex = i;
        n->PartId = static_cast<uint32_t>(0x10 + i);
        rz::AppendChildPart(root, n);
    }
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    rz::WriteStructureFile(root, &buffer, &length);
    // The writer allocates the buffer and leaves it to the caller, so the bytes are copied out
    // before TrackedFree releases it.
    std::string bytes(reinterpret_cast<char*>(buffer), length);
    rz::TrackedFree(buffer);
    rz::FreePartTree(root);
    return bytes;
}

TEST(Composer, HtmlLetterRebuiltFromTheStructureFile) {
    REQUIRE_PYTHON();
    OutgoingPostOffice office;
    QueuedMessage m;
    m.cipherMode = 2;
    m.subject = "HTML only";
    m.addresses = UsualAddresses();
    // Without a letter there is no plain alternative, and each of the three files is claimed by
    // the structure. The related part is therefore the top of the message, with no mixed part
    // around it.
    m.hasLetter = false;
    const std::string gif1 = RandomBytes(500, 8), gif2 = RandomBytes(501, 9);
    m.attachments = {{"LETTER.HTM", "", kHtml}, {"A.GIF", "", gif1}, {"B.GIF", "", gif2}};
    m.mst = StructureFile();
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w);
    ASSERT_EQ(c.code, rz::kComposeOk);
    ASSERT_TRUE(c.view.ok);
    EXPECT_TRUE(c.view.defects.empty());
    ASSERT_EQ(c.view.parts.size(), 4u);
    EXPECT_EQ(c.view.parts[0].type, "multipart/related");
    EXPECT_EQ(c.view.parts[1].type, "text/html");
    EXPECT_EQ(c.view.parts[1].payload, CrLfToLf(kHtml));
    EXPECT_EQ(c.view.parts[1].Header("Content-Id"), "<html@example.cz>");
    EXPECT_EQ(c.view.parts[2].type, "image/gif");
    EXPECT_EQ(c.view.parts[2].payload, gif1);
    EXPECT_EQ(c.view.parts[3].payload, gif2);
    EXPECT_EQ(c.view.parts[3].Header("Content-Id"), "<img2@example.cz>");
}

// A letter structure that cannot be read claims no file: every attachment
// goes out as one.
TEST(Composer, DamagedLetterStructureLeavesEveryFileAnAttachment) {
    REQUIRE_PYTHON();
    for (const char* damaged : {"mfd", "mst"}) {
        SCOPED_TRACE(damaged);
        OutgoingPostOffice office;
        QueuedMessage m;
        m.addresses = UsualAddresses();
        m.letter = "text\r\n";
        m.attachments = {{"LETTER.HTM", "", kHtml}, {"A.GIF", "", RandomBytes(50, 12)}};
        Written w = composertest::WriteQueued(office, m);
        // The lengths 10 and 8 are given because the first literal contains zero bytes, at which a
        // plain conversion would stop. That literal is split before "0000" because a hex escape
        // takes in all hex digits that follow it.
        std::string bytes = std::string(damaged) == "mfd" ? std::string("\x01\x00\x00\x00\x08\x00" "0000", 10)
                                                          : std::string(".MST\xff\xff\xff\x7f", 8);
        // The base ends with the dot, so appending "mfd" or "mst" gives the name of the structure
        // file. The queued message had neither structure, so this damaged file is the one the
        // composer finds.
        composertest::WriteStore(w.base + damaged, m.cipherMode, bytes);
        Composed c = Compose(office, w);
        ASSERT_EQ(c.code, rz::kComposeOk);
        // The container, the letter and both files: nothing may be lost because the structure is
        // unreadable.
        ASSERT_EQ(c.view.parts.size(), 4u);
        EXPECT_EQ(c.view.parts[0].type, "multipart/mixed");
        EXPECT_EQ(c.view.parts[2].payload, kHtml);
        EXPECT_EQ(c.view.parts[3].payload, m.attachments[1].bytes);
    }
}

TEST(Composer, ToCcAndBlindCopiesAndTheAccountingRecord) {
    REQUIRE_PYTHON();
    OutgoingPostOffice office("ZIRAVI01");
    QueuedMessage m;
    m.subject = "Many";
    // Set for the Return-Receipt-To check below, which expects the originator's address.
    m.receiptFlags = 0x20;
    // To and cc addresses alternate so that the composer has to collect them by kind. The entry
    // for f is a cc that this copy is not delivered to: it appears in the cc header, but not among
    // the recipients in the log. The second originator must be ignored.
    m.addresses = {{"Jan Novák <jan.novak@example.cz>", rz::kAdrOriginator},
                   {"a@example.org", 0},
                   {"Béďa <b@example.org>", rz::kAdrKindCc},
                   {"c@example.org", 0},
                   {"d@example.org", rz::kAdrKindCc},
                   {"e@example.net", rz::kAdrKindBcc},
                   {"f@example.org", static_cast<uint16_t>(rz::kAdrKindCc | rz::kAdrNotForThisCopy)},
                   {"second.sender@example.cz", rz::kAdrOriginator}};
    m.charsetCode = 4;
    m.letter = "Hi.\r\n";
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w);
    ASSERT_EQ(c.code, rz::kComposeOk);
    ASSERT_TRUE(c.view.ok);
    EXPECT_EQ(c.view.Addresses("To"), (std::vector<std::string>{"a@example.org", "c@example.org"}));
    EXPECT_EQ(c.view.Addresses("cc"), (std::vector<std::string>{"b@example.org", "d@example.org", "f@example.org"}));
    EXPECT_EQ(c.view.Addresses("From"), std::vector<std::string>{"jan.novak@example.cz"});
    EXPECT_EQ(c.view.Addresses("Return-Receipt-To"), std::vector<std::string>{"jan.novak@example.cz"});
    EXPECT_EQ(c.view.HeaderCount("Bcc"), 0);
    EXPECT_EQ(c.head.find("e@example.net"), std::string::npos);
    EXPECT_EQ(c.head.find("second.sender"), std::string::npos);
    // A further address goes on a line of its own, with the comma left at the end of the line
    // before and one space in front to mark the continuation.
    EXPECT_NE(c.head.find("To: a@example.org,\n c@example.org\n"), std::string::npos) << c.head;

    // The log is a plain file and not a store file, so it is read directly. Its recipients stand
    // in the order of the address file, not To before cc, and they include the blind copy, which
    // must not appear in the message.
    std::string log = rztest::ReadFileBytes(office.root() / "van.log");
    std::string tail = "||||jan.novak@example.cz|a@example.org, b@example.org, c@example.org, d@example.org, "
                       "e@example.net\r\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    EXPECT_EQ(log.rfind("NOVAK@TESTPO|I|0|0|", 0), 0u) << log;
    // The size recorded is that of the deciphered output, head and text together.
    EXPECT_NE(log.find("|" + std::to_string(c.dat.size()) + "||||"), std::string::npos) << log;
    EXPECT_FALSE(rztest::PathExists(office.root() / "wait.lck"));
}

TEST(Composer, OwnersAddressStandsInForAMissingOriginator) {
    REQUIRE_PYTHON();
    OutgoingPostOffice office;
    // The sender is put together from two places: the directory gives NOVAK the local part
    // "jan.novak", and the configuration gives the domain example.cz.
    ASSERT_EQ(rz::WriteDirectory(rz::CurrentCall()->rootFolder, {{"NOVAK", "jan.novak"}}), 0);
    QueuedMessage m;
    m.subject = "No originator";
    m.addresses = {{"Petr <petr@example.org>", 0}};
    m.letter = "x\r\n";
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w);
    ASSERT_EQ(c.code, rz::kComposeOk);
    EXPECT_EQ(c.view.Addresses("From"), std::vector<std::string>{"jan.novak@example.cz"});
    // Reply-To appears when the address file itself names an originator. The address taken from
    // the directory fills From alone.
    EXPECT_EQ(c.view.HeaderCount("Reply-To"), 0);

    // This owner has no entry in the directory, so the fallback fails too and the composer must
    // give up without leaving an output file.
    m.owner = "NOBODY";
    m.id = 0x0000A1B4;
    Written w2 = composertest::WriteQueued(office, m);
    EXPECT_EQ(rz::ComposeMessage(w2.base.c_str(), w2.record, true), rz::kComposeNoSender);
    EXPECT_FALSE(rztest::PathExists(w2.base + "dat"));
}

TEST(Composer, CharsetCodeAboveFiveStillCarriesTheAttachments) {
    REQUIRE_PYTHON();
    OutgoingPostOffice office;
    QueuedMessage m;
    m.subject = kCzech;
    m.addresses = UsualAddresses();
    // With this code the text is transliterated to us-ascii, as if no character set had been asked
    // for, but the attachment still needs the MIME form.
    m.charsetCode = 6;
    m.letter = std::string(kCzech) + "\r\n";
    m.attachments = {{"A.BIN", "a.bin", RandomBytes(300, 10)}};
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w);
    ASSERT_EQ(c.code, rz::kComposeOk);
    ASSERT_TRUE(c.view.ok);
    ASSERT_EQ(c.view.parts.size(), 3u);
    EXPECT_EQ(c.view.parts[1].charset, "us-ascii");
    EXPECT_EQ(c.view.parts[1].payload, std::string(kCzechAscii) + "\n");
    EXPECT_EQ(c.view.parts[2].payload, m.attachments[0].bytes);

    // Without attachments the code asks for the plain form, and gets it.
    m.id = 0x0000A1B5;
    m.attachments.clear();
    Written w2 = composertest::WriteQueued(office, m);
    Composed c2 = Compose(office, w2);
    ASSERT_EQ(c2.code, rz::kComposeOk);
    EXPECT_EQ(c2.view.HeaderCount("MIME-Version"), 0);
    EXPECT_EQ(c2.view.Header("Subject"), kCzechAscii);
    EXPECT_EQ(c2.view.parts[0].payload, std::string(kCzechAscii) + "\n");
}

// The byte is sign-extended to 32 bits and printed in hex without leading zeros. 0x05 gives "5",
// while 0x80 is -128 and gives "FFFFFF80", so the part before the dot varies in length.
TEST(Composer, MessageIdCarriesThePartLetterAsASignedByte) {
    struct Case {
        uint8_t letter;
        const char* tail;
    } cases[] = {{0x00, "0"}, {0x05, "5"}, {0x41, "41"}, {0x80, "FFFFFF80"}, {0xFF, "FFFFFFFF"}};
    for (const Case& k : cases) {
        OutgoingPostOffice office;
        QueuedMessage m;
        m.addresses = UsualAddresses();
        m.letter = "x\r\n";
        m.partLetter = k.letter;
        Written w = composertest::WriteQueued(office, m);
        // The head is enough for this check, so Python is not asked and the test also runs where
        // it is not installed.
        Composed c = Compose(office, w, false);
        ASSERT_EQ(c.code, rz::kComposeOk);
        // Identifier, time and part letter, then a random part.
        EXPECT_TRUE(std::regex_search(
            c.head, std::regex(std::string("\nMessage-ID: <0000A1B25D98528F") + k.tail + "\\.[0-9A-F]{16}@example\\.cz>\n")))
            << c.head;
    }
    // Without kelt.int the domain is a fixed placeholder.
    OutgoingPostOffice office;
    std::filesystem::remove(office.root() / "kelt.int");
    // Removing the file is not enough, because the configuration is already held for the call.
    // Releasing it as well makes the next use look for the file and find none.
    rz::ReleaseInternetConfig();
    QueuedMessage m;
    m.addresses = UsualAddresses();
    m.letter = "x\r\n";
    Written w = composertest::WriteQueued(office, m);
    Composed c = Compose(office, w, false);
    ASSERT_EQ(c.code, rz::kComposeOk);
    EXPECT_TRUE(std::regex_search(c.head, std::regex("\nMessage-ID: <0000A1B25D98528F0\\.[0-9A-F]{16}@RODED>\n")))
        << c.head;
}

TEST(Composer, EveryFailureHasItsCodeAndLeavesNoOutput) {
    struct Case {
        const char* what;
        int code;
        // Changes the message before its files are written; null keeps the usual one.
        std::function<void(QueuedMessage*)> message;
        // Spoils the written files or the state of the call just before composing; null leaves
        // them alone. The damage ends with the post office, which is built anew for each case.
        std::function<void(const Written&)> after;
    } cases[] = {
        {"internet folder not prepared", rz::kComposeNotReady, nullptr,
         [](const Written&) { rz::CurrentCall()->queueReady = false; }},
        {"over the size limit", rz::kComposeTooLarge, nullptr,
         [](const Written&) { rz::PutU32(rz::CurrentCall()->inetConfig->bytes, rz::inet::GatewayLong692, 10); }},
        {"no address file", rz::kComposeNoAddressFile, [](QueuedMessage* m) { m->addresses.clear(); }, nullptr},
        {"no sender", rz::kComposeNoSender,
         [](QueuedMessage* m) { m->addresses = {{"a@example.org", 0}}; }, nullptr},
        {"no recipient", rz::kComposeNoRecipient,
         [](QueuedMessage* m) { m->addresses = {{"a@example.org", rz::kAdrOriginator}}; }, nullptr},
        {"only a recipient not meant for this copy", rz::kComposeNoRecipient,
         [](QueuedMessage* m) {
             // An address with this flag may be named in the headers but does not count as a
             // recipient, so the originator is left with nobody to send to.
             m->addresses = {{"a@example.org", rz::kAdrOriginator}, {"b@example.org", rz::kAdrNotForThisCopy}};
         },
         nullptr},
        {"output cannot be created", rz::kComposeCannotCreate, nullptr,
         [](const Written& w) { std::filesystem::create_directory(w.base + "dat"); }},
        {"letter missing", rz::kComposeCannotOpenInput, nullptr,
         [](const Written& w) { std::filesystem::remove(w.base + "dop"); }},
        {"attachment file missing", rz::kComposeCannotOpenInput, nullptr,
         [](const Written& w) { std::filesystem::remove(composertest::AttachmentFile(w, 1)); }},
        {"attachment list missing", rz::kComposeCannotOpenInput, nullptr,
         [](const Written& w) { std::filesystem::remove(w.base + "sou"); }},
        {"attachment list shorter than the count", rz::kComposeCannotOpenInput, nullptr,
         [](const Written& w) {
             // Cuts the list to one record while the header record still counts two attachments,
             // so the second entry cannot be read.
             std::filesystem::resize_file(w.base + "sou", rz::kSouRecordSize);
         }},
        {"related part's body missing", rz::kComposeCannotOpenInput,
         [](QueuedMessage* m) {
             // The image asks for body 5, but the message has just the files 0 and 1.
             m->mfd = {Mfd(1, "00000001", "", "", "text/html", "", 0), Mfd(0, "00000002", "00000001", "", "image/png", "", 5)};
         },
         nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OutgoingPostOffice office;
        QueuedMessage m;
        m.addresses = UsualAddresses();
        m.letter = "text\r\n";
        // There are two files so that a case can spoil the second and leave the first intact.
        m.attachments = {{"A.BIN", "", "aaa"}, {"B.BIN", "", "bbb"}};
        if (k.message) k.message(&m);
        Written w = composertest::WriteQueued(office, m);
        if (k.after) k.after(w);
        EXPECT_EQ(rz::ComposeMessage(w.base.c_str(), w.record, true), k.code);
        // In that one case the test itself put a directory under the output's name to block it, so
        // the name does exist afterwards.
        if (k.code != rz::kComposeCannotCreate) {
            EXPECT_FALSE(rztest::PathExists(w.base + "dat"));
        }
    }
}

// A disk that fills up while the text is written: the message is not left
// behind cut short, as if it were whole.
TEST(Composer, AFullDiskFailsTheMessageAndLeavesNoOutput) {
    OutgoingPostOffice office;
    QueuedMessage m;
    m.addresses = UsualAddresses();
    m.letter = "Big attachment follows.\r\n";
    // Base64 turns these 256 KB into about 350 KB, well past the child's limit of 64 KB, so
    // writing fails in the middle of the attachment. The queue files are written before the fork
    // and are not limited.
    m.attachments = {{"BIG.BIN", "big.bin", RandomBytes(256 * 1024, 11)}};
    Written w = composertest::WriteQueued(office, m);
    // The limit is set in a child because it applies to the whole process, and a lowered hard
    // limit cannot be raised again without privileges.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ ends the process. With the signal ignored, a write past
        // the limit fails with an error, as it does on a full disk, and the composer gets to
        // handle it.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips the destructors and exit handlers. The child must not clean up the post
        // office that the parent still examines. The result code travels as the exit status, which
        // carries its low eight bits.
        _exit(rz::ComposeMessage(w.base.c_str(), w.record, true));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // False if a signal ended the child, in which case the exit status would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), rz::kComposeCannotCreate);
    EXPECT_FALSE(rztest::PathExists(w.base + "dat"));
}

// Enclosing quotes are dropped before columns are counted, and a lone quote gives an empty value.
// A percent sign is itself escaped, so the result can be decoded without doubt. Output lines hold
// 40 characters: after 37 an escape ends exactly at 40 and stays, while after 38 it would end at
// 41 and moves to the next line.
TEST(QuoteHeaderValue, EscapesUnquotesAndFolds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\"quoted value\"", "quoted%20value"},
        {"\"", ""},
        {"a<b>c", "a%3Cb%3Ec"},
        {"100%", "100%25"},
        {"line\r\nbreak", "line%0D%0Abreak"},
        {"\x82\xFF", "%82%FF"},
        {"0123456789012345678901234567890123456789", "0123456789012345678901234567890123456789"},
        {"01234567890123456789012345678901234567890", "0123456789012345678901234567890123456789\n 0"},
        // An escape never straddles a fold: one that starts from 38 on moves
        // to the next line whole, an earlier one ends by 40.
        {"0123456789012345678901234567890123456 x", "0123456789012345678901234567890123456%20\n x"},
        {"012345678901234567890123456789012345678 x", "012345678901234567890123456789012345678\n %20x"},
        {"01234567890123456789012345678901234567 x", "01234567890123456789012345678901234567\n %20x"},
        {"\"01234567890123456789012345678901234567890123456789012345678901234567890123456789\"",
         "0123456789012345678901234567890123456789\n 0123456789012345678901234567890123456789"},
    };
    for (const Case& k : cases) {
        char* q = rz::QuoteHeaderValue(k.in);
        // Checked first because building a std::string from a null pointer is undefined.
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(std::string(q), k.out) << k.in;
        // The result is a new string owned by the caller and goes back through TrackedFree, also
        // when it is empty.
        rz::TrackedFree(q);
    }
}

// The total is counted in plain bytes of the letter and the attachments, 6 + 100 + 250 = 356,
// without the growth that encoding brings. A limit of 356 still passes and 355 does not. Zero is a
// real limit that any content exceeds, while a negative value turns the check off.
TEST(KontrolaVelikostiZasilky, LetterAndAttachmentSizesAgainstTheLimit) {
    struct Case {
        const char* what;
        bool loaded;
        // Wider than the stored field so that the table can hold -1, which the cast below stores
        // as FFFFFFFF.
        int64_t limit;  // -1: none
        int expected;
    } cases[] = {
        {"no Internet configuration", false, 10, rz::kSizeWithinLimit},
        {"negative limit", true, -1, rz::kSizeWithinLimit},
        {"limit 0", true, 0, rz::kSizeOverLimit},
        {"exactly the total", true, 6 + 100 + 250, rz::kSizeWithinLimit},
        {"one below the total", true, 6 + 100 + 250 - 1, rz::kSizeOverLimit},
        {"far above", true, 0x7FFFFFFF, rz::kSizeWithinLimit},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OutgoingPostOffice office;
        QueuedMessage m;
        m.cipherMode = 2;
        m.addresses = UsualAddresses();
        m.letter = "hello\n";  // 6 bytes
        m.attachments = {{"A", "", std::string(100, 'a')}, {"B", "", std::string(250, 'b')}};
        Written w = composertest::WriteQueued(office, m);
        // Must come before the pointer is cleared below, since it writes through it.
        rz::PutU32(rz::CurrentCall()->inetConfig->bytes, rz::inet::GatewayLong692, static_cast<uint32_t>(k.limit));
        // Kept so that the configuration can be put back: the post office still has to release it
        // when it goes, and would not find it through a null pointer.
        rz::InternetConfig* held = rz::CurrentCall()->inetConfig;
        if (!k.loaded) rz::CurrentCall()->inetConfig = nullptr;
        EXPECT_EQ(rz::KontrolaVelikostiZasilky(w.base.c_str(),
                                               rz::MakeStoreCipher(rz::FullStoreKeyPascal(rz::CurrentCall()->config), 0, 2)),
                  k.expected);
        rz::CurrentCall()->inetConfig = held;
    }
}

}  // namespace
