// malformed_structure_test.cpp - messages whose MIME structure is broken the
// ways real mail breaks it (no delimiter, another delimiter, no closing
// delimiter, a part cut off inside its header, a boundary inside base64, a
// truncated base64 part, a mistyped closing line, a lost boundary, lines
// longer than any buffer, a quoted-printable part that ends the input after
// a soft line break or after blanks, a lone CR before a line end, a
// boundary in its RFC 2231 form, a type without a subtype), walked into a
// mailbox and compared with what Python's email package makes of the same
// bytes: the first text part is in
// the letter, and every leaf with a file name or a non-text type is an
// attachment, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "leaf_oracle.h"
#include "mime_body_walk.h"
#include "mime_helpers.h"
#include "support/base64_lines.h"
#include "support/temp_dir.h"

namespace {

using mimetest::Walked;
using mimetest::WalkMessage;
using rztest::Base64Lines;

std::string Head(const std::string& type) {
    return "From: a@example.cz\r\nTo: b@example.cz\r\nSubject: broken\r\nMIME-Version: 1.0\r\nContent-Type: " + type +
           "\r\n\r\n";
}

std::string Attachment(const std::string& type, const std::string& name, const std::string& base64) {
    return "Content-Type: " + type + "; name=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64;
}

struct Case {
    const char* name;
    std::string message;
    // What the walker must store besides what the oracle checks; 0 for no
    // more than the oracle's.
    size_t attachments;
};

std::vector<Case> Cases() {
    const std::string jpeg = mimetest::RandomBytes(60896, 7);   // a multiple of 3: no "=" at the end
    const std::string small = mimetest::RandomBytes(402, 8);
    const std::string png = mimetest::RandomBytes(5000, 9);
    const std::string jpeg64 = Base64Lines(jpeg);
    std::string csv;
    while (csv.size() < 11390) csv += "2026-01-01;Novak;" + std::to_string(csv.size()) + ";";
    csv.resize(11390);
    std::string longQp(9000, 'q');
    std::vector<Case> cases = {
        {"nodelimiter",
         Head("multipart/mixed; boundary=\"b\"") + "Dear Jan,\r\nthe body has no boundary line at all.\r\n", 0},
        {"otherdelimiter",
         Head("multipart/mixed; boundary=\"b\"") + "--other\r\nContent-Type: text/plain\r\n\r\nletter text\r\n"
             "--other\r\n" + Attachment("image/jpeg", "photo.jpg", Base64Lines(small)) + "--other--\r\n",
         0},
        {"noclosing",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\n\r\nletter text\r\n--b\r\n" +
             Attachment("image/jpeg", "photo.jpg", jpeg64),
         1},
        {"cutinheader",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\n\r\nletter text\r\n--b\r\n" +
             "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: bas\r\n",
         1},
        {"boundaryinbase64",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\n\r\nletter text\r\n--b\r\n" +
             Attachment("image/jpeg", "photo.jpg", jpeg64.substr(0, 78 * 40 + 30) + "\r\n") + "--b\r\n" +
             Attachment("image/png", "plan.png", Base64Lines(png)) + "--b--\r\n",
         2},
        {"truncatedbase64",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\n\r\nletter text\r\n--b\r\n" +
             Attachment("image/jpeg", "photo.jpg", jpeg64.substr(0, 78 * 300 + 41) + "\r\n"),
         1},
        {"mistypedclosing",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\n\r\nletter text\r\n--b\r\n" +
             Attachment("image/jpeg", "photo.jpg", jpeg64) + "--b-\r\n" +
             "_______________________________________________\r\nList mailing list\r\n",
         1},
        {"lostboundary",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\n\r\nletter text\r\n--b\r\n" +
             Attachment("application/octet-stream", "data.bin", Base64Lines(small)) +
             "Content-Type: text/plain\r\n\r\nsignature text\r\n--b--\r\n",
         1},
        {"nestednodelimiter",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\nContent-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
             "only text here\r\nand no inner boundary\r\n--b\r\n" + Attachment("image/png", "plan.png", Base64Lines(png)) +
             "--b--\r\n",
         1},
        {"closingonly",
         Head("multipart/mixed; boundary=\"b\"") + "text before the closing line\r\n--b--\r\nepilogue\r\n", 0},
        {"longlines",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\n\r\nletter text\r\n--b\r\n"
             "Content-Type: text/csv; name=\"data.csv\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + csv + "\r\n" + csv +
             "\r\n--b\r\nContent-Type: application/octet-stream; name=\"q.bin\"\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + longQp + "\r\nend\r\n--b--\r\n",
         2},
        // The input ends inside the last part, just after a soft line break:
        // the data ends without a line end.
        {"qpsoftbreakatend",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\n\r\nletter text\r\n--b\r\n"
             "Content-Type: application/octet-stream; name=\"q.bin\"\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\nab=3Dc=\r\n",
         1},
        // The input ends inside the letter after a line with trailing blanks,
        // which quoted-printable decoding deletes.
        {"qpblanksatend",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\nContent-Type: text/plain\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\nfirst line\r\nlast line \t \r\n",
         0},
        // A boundary in its RFC 2231 form, quoted as some mailers write it.
        {"rfc2231boundary",
         Head("multipart/signed;\r\n\tboundary*=\"us-ascii''Ee\"") + "--Ee\r\n\r\nletter text\r\n--Ee\r\n" +
             Attachment("image/png", "plan.png", Base64Lines(png)) + "--Ee--\r\n",
         1},
        // A type without a subtype is no type: the part is text/plain.
        {"nosubtype", Head("text; charset=us-ascii") + "\r\nHi,\r\nno subtype here.\r\n", 0},
        // A lone CR ends a line, in quoted-printable and in 7bit text alike.
        {"lonecr",
         Head("multipart/mixed; boundary=\"b\"") + "--b\r\n\r\nletter text\r\n--b\r\n"
             "Content-Type: application/octet-stream; name=\"q.bin\"\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n=E0\r\r\n--b\r\n"
             "Content-Type: text/plain; name=\"t.txt\"\r\n\r\nline\r\r\n--b--\r\n",
         2},
    };
    return cases;
}

TEST(MalformedStructure, StoredCopyHoldsWhatPythonsEmailPackageReads) {
    if (!mimetest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    std::vector<Case> cases = Cases();
    rztest::TempDir corpus;
    for (const Case& c : cases) rztest::WriteFileBytes(corpus / (std::string(c.name) + ".eml"), c.message);
    bool ok = false;
    std::vector<mimetest::ExpectedCopy> expected = mimetest::LeafOracle(corpus.path(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(expected.size(), cases.size());
    for (const mimetest::ExpectedCopy& e : expected) {
        const Case* c = nullptr;
        for (const Case& k : cases)
            if (e.name == k.name) c = &k;
        ASSERT_NE(c, nullptr) << e.name;
        rztest::TempDir dir;
        Walked w = WalkMessage(c->message, dir / "box/");
        EXPECT_EQ(w.result, 0) << e.name;
        EXPECT_EQ(mimetest::CompareCopy(e, w), "") << e.name;
        EXPECT_FALSE(e.letter.empty()) << e.name;
        EXPECT_EQ(w.attachments.size(), c->attachments) << e.name;
        EXPECT_TRUE(w.leftovers.empty()) << e.name;
    }
}

// The oracle sees what it should: a body without parts is one text, junk
// after the data of a base64 part is not data, quoted-printable is decoded
// as RFC 2045 says (a soft line break at the end of the input ends the data
// without a line end, trailing blanks are deleted), and a lone CR is a line
// end, which text stores as CR LF.
TEST(MalformedStructure, OracleReadsTheBrokenShapesAsMailReadersDo) {
    if (!mimetest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    std::vector<Case> cases = Cases();
    rztest::TempDir corpus;
    for (const Case& c : cases) rztest::WriteFileBytes(corpus / (std::string(c.name) + ".eml"), c.message);
    bool ok = false;
    std::vector<mimetest::ExpectedCopy> expected = mimetest::LeafOracle(corpus.path(), &ok);
    ASSERT_TRUE(ok);
    for (const mimetest::ExpectedCopy& e : expected) {
        if (e.name == "nodelimiter") EXPECT_NE(e.letter.find("no boundary line at all"), std::string::npos);
        if (e.name == "mistypedclosing") {
            ASSERT_EQ(e.attachments.size(), 1u);
            EXPECT_EQ(e.attachments[0], mimetest::RandomBytes(60896, 7));
        }
        if (e.name == "lostboundary") {
            ASSERT_EQ(e.attachments.size(), 1u);
            EXPECT_EQ(e.attachments[0], mimetest::RandomBytes(402, 8));
        }
        if (e.name == "qpsoftbreakatend") EXPECT_EQ(e.attachments, std::vector<std::string>{"ab=c"});
        if (e.name == "qpblanksatend") EXPECT_EQ(e.letter, "first line\r\nlast line\r\n");
        if (e.name == "lonecr") EXPECT_EQ(e.attachments, (std::vector<std::string>{"\xE0\r\n", "line\r\n"}));
    }
}

}  // namespace
