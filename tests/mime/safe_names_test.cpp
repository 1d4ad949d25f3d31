// Tests of what keeps stored texts and names safe: control characters out
// of encoded words become blanks in texts and are dropped from file names;
// a long name keeps only its last component (no folder to climb out of) and
// fits the attachment list's 255 bytes with its prefix, its extension and a
// uniqueness "~n".
#include <gtest/gtest.h>

#include <string>

#include "common/diag.h"
#include "common/ptr_list.h"
#include "mime/encoded_words.h"
#include "mime/header_params.h"
#include "mime/header_reader.h"
#include "mime/part_names.h"
#include "mime_helpers.h"

namespace {

using mimetest::Head;
using mimetest::Take;

using mimetest::Hex;

TEST(DecodedControls, BecomeBlanksInTexts) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"=?utf-8?q?a=0D=0Ab?=", "a  b"},
        {"=?ISO-8859-2?Q?a=00b?=", "a b"},              // a NUL no longer cuts the text short
        {"=?iso-8859-1?B?YQ0KYgliAH8=?=", "a  b b  "},   // CR LF, TAB, NUL, DEL
        {"=?windows-1250?Q?=0A?= x", "  x"},
        {"=?x-unknown?Q?=1B[2J?=", " [2J"},
        {"=?UTF-16BE?B?AGEAYg==?=", "ab"},               // NUL bytes inside characters are no controls
        {"=?UTF-16BE?B?AA0AYQ==?=", " a"},
        {"=?koi8-r?Q?=0D=0A?=Bcc: x", "  Bcc: x"},
        // What the header itself carries between words is as before.
        {"x\r\n =?utf-8?q?y?=", "x\r\n y"},
        {"=?utf-8?q?a?=\t=?utf-8?q?b?=", "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(Take(rz::DecodeHeaderText(c.in.c_str()))), Hex(c.out)) << c.in;
}

TEST(DecodedControls, AreDroppedFromFileNames) {
    struct Case {
        std::string header, name;
    } cases[] = {
        {"Content-Type: application/pdf; name=\"=?utf-8?q?a=0D=0Ab.pdf?=\"\n\n", "ab.pdf"},
        {"Content-Disposition: attachment; filename==?utf-8?q?x.txt=00.exe?=\n\n", "x.txt.exe"},
        {"Content-Disposition: attachment; filename*=utf-8''x.txt%00.exe\n\n", "x.txt.exe"},
        {"Content-Disposition: attachment; filename*=utf-8''a%0D%0Ab%7F.doc\n\n", "ab.doc"},
    };
    for (const Case& c : cases) {
        Head head(c.header);
        char* name = nullptr;
        ASSERT_EQ(rz::GetPartFileName(head.list, &name), 1);
        EXPECT_EQ(Hex(Take(name)), Hex(c.name)) << c.header;
    }
}

TEST(LongNames, KeepOnlyTheLastComponent) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"..\\..\\x.exe", "x.exe"},
        {"../../x.exe", "x.exe"},
        {"dir\\..\\..\\Windows\\evil.dll", "evil.dll"},
        {"C:\\Users\\jan\\report.pdf", "report.pdf"},
        {"\\\\server\\share\\folder\\x.doc", "x.doc"},
        {"name.txt\\", "name.txt"},
        {"name.txt\\..", "name.txt"},
        {"a\\. .\\...", "a"},
        {"..", ""},
        {"..\\..\\", ""},
        {"a\x7F" "b.txt", "ab.txt"},
        {"\x01x\x1F.txt", "x.txt"},
        {"\xE8\x65sk\xFD n\xA0zev.txt", "\xE8\x65sk\xFD n\xA0zev.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(Take(rz::MakeLongName(c.in))), Hex(c.out)) << c.in;
    // The names the message gives in RFC 2047 and RFC 2231 forms.
    for (const char* header : {"Content-Type: application/x-msdownload; name==?utf-8?q?..\\..\\x.exe?=\n\n",
                               "Content-Disposition: attachment; filename*=utf-8''..%5C..%5Cx.exe\n\n",
                               "Content-Disposition: attachment; filename*=''..%2F..%2Fx.exe\n\n"}) {
        Head head(header);
        char* name = nullptr;
        ASSERT_EQ(rz::GetPartFileName(head.list, &name), 1);
        std::string decoded = Take(name);
        EXPECT_EQ(Take(rz::MakeLongName(decoded.c_str())), "x.exe") << header;
    }
}

std::pair<std::string, std::string> Register(rz::PtrList* names, const std::string& shortName,
                                             const std::string& longName) {
    char *s = nullptr, *l = nullptr;
    EXPECT_EQ(rz::RegisterPartName(names, shortName.c_str(), longName.c_str(), &s, &l), 1);
    return {Take(s), Take(l)};
}

TEST(LongNames, FitTwoHundredFiftyFiveBytesWithPrefixExtensionAndCounter) {
    rz::PtrListPtr names(rz::CreatePartNameList());
    const std::string prefix = "CAST.1\\ZASILKA.2\\";
    const std::string name = std::string(300, 'n') + ".pdf";
    std::string first = Register(names.get(), "NNNNNNNN.PDF", prefix + name).second;
    EXPECT_EQ(first.size(), 253u);  // room left for "~n"
    EXPECT_EQ(first.substr(0, prefix.size()), prefix);
    EXPECT_EQ(first.substr(first.size() - 4), ".pdf");
    EXPECT_EQ(first, prefix + name.substr(0, 253 - prefix.size() - 4) + ".pdf");
    std::string second = Register(names.get(), "NNNNNNNN.PDF", prefix + name).second;
    EXPECT_EQ(second.size(), 255u);
    EXPECT_EQ(second.substr(second.size() - 6), "~1.pdf");
    std::string third = Register(names.get(), "NNNNNNNN.PDF", prefix + name).second;
    EXPECT_EQ(third.substr(third.size() - 6), "~2.pdf");
    EXPECT_EQ(third.size(), 255u);
    // Without a prefix, and with an extension too long to keep.
    std::string bare = Register(names.get(), "A", std::string(256, 'a')).second;
    EXPECT_EQ(bare, std::string(253, 'a'));
    std::string dotted = Register(names.get(), "B", "b." + std::string(400, 'x')).second;
    EXPECT_EQ(dotted, "b." + std::string(251, 'x'));
    // A name that fits stays as it is.
    std::string fits = std::string(249, 'f') + ".txt";
    EXPECT_EQ(Register(names.get(), "F", fits).second, fits);
}

}  // namespace
