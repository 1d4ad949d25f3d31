// Tests of the parameter readers of structured headers.
#include "mime/header_params.h"

#include <gtest/gtest.h>

#include <string>

#include "common/diag.h"
#include "mime/header_reader.h"
#include "mime_helpers.h"

namespace {

using mimetest::Head;
using mimetest::Take;

TEST(GetHeaderParam, FindsParametersOutsideQuotes) {
    // The semicolons inside quotes must not end a parameter, blanks around "=" are allowed, and
    // "junk" is a segment without a value that the search has to step over.
    Head head(
        "Content-Type: multipart/mixed; Charset = \"iso;8859\" ; boundary=\"=_x;y\"; junk; name=a.txt\n"
        "X-Bare: text/plain\n\n");
    char* value = nullptr;
    // The result says only whether the header exists; whether the parameter was found shows in
    // value. The value keeps its quotes, and header and parameter names match in any case.
    EXPECT_EQ(rz::GetHeaderParam(head.list, "Content-Type", "charset", &value), 1);
    EXPECT_EQ(Take(value), "\"iso;8859\"");
    EXPECT_EQ(rz::GetHeaderParam(head.list, "content-type", "BOUNDARY", &value), 1);
    EXPECT_EQ(Take(value), "\"=_x;y\"");
    EXPECT_EQ(rz::GetHeaderParam(head.list, "Content-Type", "name", &value), 1);
    EXPECT_EQ(Take(value), "a.txt");  // found after a segment without "="
    EXPECT_EQ(rz::GetHeaderParam(head.list, "Content-Type", "missing", &value), 1);
    // Before the call the variable still held the address Take had released, so this passes only
    // if the call itself stores NULL.
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(rz::GetHeaderParam(head.list, "X-Bare", "charset", &value), 1);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(rz::GetHeaderParam(head.list, "X-None", "charset", &value), 0);
    EXPECT_EQ(value, nullptr);
}

TEST(GetBoundary, UnquotesTheValue) {
    char* boundary = nullptr;
    Head quoted("Content-Type: multipart/mixed; boundary=\"----=_NextPart_000\"\n\n");
    EXPECT_EQ(rz::GetBoundary(quoted.list, &boundary), 1);
    EXPECT_EQ(Take(boundary), "----=_NextPart_000");
    // The parameter stands on a folded continuation line, which must be joined to the header
    // before the search.
    Head bare("Content-Type: multipart/mixed;\n\tboundary=abc\n\n");
    EXPECT_EQ(rz::GetBoundary(bare.list, &boundary), 1);
    EXPECT_EQ(Take(boundary), "abc");
    // A lone quote counts as a boundary that is present but empty: the result is 1 and the text is
    // "", not NULL.
    Head odd("Content-Type: multipart/mixed; boundary=\"\n\n");
    EXPECT_EQ(rz::GetBoundary(odd.list, &boundary), 1);
    EXPECT_EQ(Take(boundary), "");
    // Without a Content-Type header the result is 0, and the pointer is not looked at.
    Head none("Subject: x\n\n");
    EXPECT_EQ(rz::GetBoundary(none.list, &boundary), 0);
}

// Mailers that write every parameter in its RFC 2231 form write the
// boundary so too, quoted or not; the plain form wins.
TEST(GetBoundary, Rfc2231Forms) {
    struct Case {
        const char* head;
        std::string boundary;  // "<null>" for none
    } cases[] = {
        {"Content-Type: multipart/signed;\n\tboundary*=\"ansi-x3.4-1968''EeQfGwPcQSOJBaQU\"\n", "EeQfGwPcQSOJBaQU"},
        {"Content-Type: multipart/mixed; boundary*=us-ascii'en'%3D_next\n", "=_next"},
        {"Content-Type: multipart/mixed; boundary*0=\"ab\"; boundary*1=\"cd\"\n", "abcd"},
        {"Content-Type: multipart/mixed; boundary*=us-ascii''x; boundary=plain\n", "plain"},
        {"Content-Type: multipart/mixed;\n", "<null>"},
    };
    for (const Case& c : cases) {
        Head head(std::string(c.head) + "\n");
        char* boundary = nullptr;
        EXPECT_EQ(rz::GetBoundary(head.list, &boundary), 1);
        EXPECT_EQ(Take(boundary), c.boundary) << c.head;
    }
}

TEST(GetPartFileName, NameThenFilenameDecoded) {
    char* name = nullptr;
    // The name in Content-Type comes before the filename in Content-Disposition. The encoded word
    // inside the quotes is decoded into the store charset: 0xE8 in ISO-8859-2 becomes 0x9F.
    Head typeName(
        "Content-Type: application/octet-stream; name=\"=?ISO-8859-2?Q?=E8esky.doc?=\"\n"
        "Content-Disposition: attachment; filename=\"other.doc\"\n\n");
    EXPECT_EQ(rz::GetPartFileName(typeName.list, &name), 1);
    EXPECT_EQ(Take(name), "\x9F" "esky.doc");
    Head dispositionOnly(
        "Content-Type: application/octet-stream\n"
        "Content-Disposition: attachment; filename=report.pdf\n\n");
    EXPECT_EQ(rz::GetPartFileName(dispositionOnly.list, &name), 1);
    EXPECT_EQ(Take(name), "report.pdf");
    // A part without any name is no failure: the result is still 1, and only the NULL pointer
    // tells that there is none.
    Head nothing("Content-Type: text/plain\n\n");
    EXPECT_EQ(rz::GetPartFileName(nothing.list, &name), 1);
    EXPECT_EQ(name, nullptr);
    Head encoding("Content-Transfer-Encoding: Base64\n\n");
    // The transfer encoding comes back as written, case included, and is not released here, unlike
    // the names above. Without the header the result is NULL.
    EXPECT_STREQ(rz::GetTransferEncoding(encoding.list), "Base64");
    EXPECT_EQ(rz::GetTransferEncoding(nothing.list), nullptr);
}

TEST(GetPartFileName, Rfc2231FormsIntoTheStoreCharset) {
    // "Žluťoučký" in UTF-8 percent escapes and in code page 852.
    const std::string zlutoucky = "\xA6lu\x9Cou\x9Fk\xEC";
    struct Case {
        const char* head;
        std::string name;  // "<null>" for none
    } cases[] = {
        {"Content-Disposition: attachment; filename*=UTF-8''%C5%BDlu%C5%A5ou%C4%8Dk%C3%BD.pdf\n", zlutoucky + ".pdf"},
        // Continued: encoded pieces, then a quoted plain one.
        {"Content-Disposition: attachment;\n filename*0*=utf-8''%C5%BDlu%C5%A5;\n filename*1*=ou%C4%8Dk%C3%BD;\n"
         " filename*2=\".pdf\"\n",
         zlutoucky + ".pdf"},
        // Pieces in any order; a language between the quotes.
        {"Content-Disposition: attachment; filename*1=\"b.txt\"; filename*0=\"a-\"\n", "a-b.txt"},
        {"Content-Disposition: attachment; filename*=iso-8859-2'cs'%E8esky.doc\n", "\x9F" "esky.doc"},
        {"Content-Disposition: attachment; filename*=windows-1250''%9Aipka\n", "\xE7" "ipka"},
        // A charset the store cannot convert keeps its bytes.
        {"Content-Disposition: attachment; filename*=koi8-r''abc%41\n", "abcA"},
        // The plain form wins in its header; the extended one of the type
        // header comes before the disposition's plain name.
        {"Content-Type: application/pdf; name=\"plain.pdf\"\n"
         "Content-Disposition: attachment; filename*=UTF-8''other.pdf\n",
         "plain.pdf"},
        {"Content-Type: application/pdf; name*=UTF-8''typed.pdf\n"
         "Content-Disposition: attachment; filename=\"disposed.pdf\"\n",
         "typed.pdf"},
        // Without piece 0 there is no value; a malformed escape is kept.
        {"Content-Disposition: attachment; filename*1=\"b\"\n", "<null>"},
        {"Content-Disposition: attachment; filename*=UTF-8''100%ZZ.txt\n", "100%ZZ.txt"},
        {"Content-Disposition: attachment; filenames*=UTF-8''x\n", "<null>"},
        // An encoded value in quotes, which RFC 2231 does not provide for
        // but mailers write.
        {"Content-Disposition: attachment; filename*=\"utf-8''%C5%BDlu.pdf\"\n", "\xA6lu.pdf"},
    };
    for (const Case& c : cases) {
        Head head(std::string(c.head) + "\n");
        char* name = nullptr;
        EXPECT_EQ(rz::GetPartFileName(head.list, &name), 1);
        EXPECT_EQ(Take(name), c.name) << c.head;
    }
}

}  // namespace
