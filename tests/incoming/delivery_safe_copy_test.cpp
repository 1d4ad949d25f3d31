// delivery_safe_copy_test.cpp - what a delivered copy keeps safe, read back
// from the store: control characters out of encoded words are blanks in the
// subject and the address texts (they reach the headers of replies and
// forwards), attachment long names hold no folder to climb out of and fit
// 255 bytes, and every file of a copy has the one mode the umask gives.
// Python's email package decodes the same texts and names as the oracle.
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "incoming/delivery.h"
#include "incoming/delivery_helpers.h"
#include "store/zas_record.h"
#include "support/python_oracle.h"

namespace {

using deliverytest::Deliver;
using deliverytest::Entry;
using deliverytest::List;
using deliverytest::Office;
using deliverytest::ReadCopy;
using deliverytest::StoredCopy;

constexpr char kUser[] = "0000002A";
constexpr int32_t kUserNumber = 0x2A;

rz::RecipientEntry Karel() { return Entry("karel", "example.cz", rz::kRecipientTo, kUser); }

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

#define REQUIRE_PYTHON() \
    if (!rztest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed"

// Each argument, a header value, decoded by Python's email package with
// every control character made a blank, in code page 852: one hex line each.
const char kTextOracle[] = R"PY(
import sys, unicodedata
from email.header import decode_header
def to_store(text):
    out = bytearray()
    for ch in text:
        try:
            out += ch.encode("cp852")
        except UnicodeEncodeError:
            d = unicodedata.normalize("NFD", ch)
            ok = len(d) > 1 and ord(d[0]) < 128 and all(unicodedata.combining(x) for x in d[1:])
            out += d[0].encode("ascii") if ok else b"?"
    return bytes(out)
for value in sys.argv[1:]:
    text = ""
    for chunk, charset in decode_header(value):
        if isinstance(chunk, bytes):
            chunk = chunk.decode(charset or "ascii")
        text += chunk
    text = "".join(" " if ord(c) < 32 or ord(c) == 127 else c for c in text)
    print(to_store(text).hex())
)PY";

std::vector<std::string> PythonTexts(const std::vector<std::string>& values) {
    std::string output;
    EXPECT_TRUE(rztest::RunPythonScript(kTextOracle, values, &output)) << output;
    std::vector<std::string> texts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) texts.push_back(Unhex(line));
    EXPECT_EQ(texts.size(), values.size());
    texts.resize(values.size());
    return texts;
}

TEST(DeliverySafeCopy, ControlCharactersOfEncodedWordsAreBlanksInSubjectAndAddresses) {
    REQUIRE_PYTHON();
    Office office;
    const std::string subject = "=?utf-8?q?a=0D=0Ab?= =?ISO-8859-2?Q?=00_P=F8=EDloha=0A?=";
    const std::string to = "=?utf-8?q?Karel=0D=0ABcc:_eve@example.net?= <karel@example.cz>";
    const std::string from = "=?koi8-r?B?Sm9obg0KWC1Cb2d1czog?= <jan@example.org>";
    auto recipients = List({Entry("karel", "example.cz", rz::kRecipientTo, kUser, "", to)});
    rz::RecipientEntry sender = Entry("jan", "example.org", rz::kRecipientCc, "", "", from);
    std::string message = deliverytest::MessageText(
        {"From: " + from, "To: " + to, "Subject: " + subject, "MIME-Version: 1.0"}, "Hello.\r\n");
    auto run = Deliver(office.Folder("d.msg"), message, Karel(), recipients.get(), sender, 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    StoredCopy copy = ReadCopy(run.base, kUserNumber);
    std::vector<std::string> expected = PythonTexts({subject, to, from});
    EXPECT_EQ(Hex(copy.Text(rz::zas::Subject)), Hex(expected[0]));
    EXPECT_EQ(copy.Text(rz::zas::Subject), "a  b  P\xFD\xA1loha ");
    std::vector<std::string> fullTexts;
    for (const auto& a : copy.addresses) {
        for (unsigned char c : a.fullText) EXPECT_GE(c, 0x20) << Hex(a.fullText);
        fullTexts.push_back(a.fullText);
    }
    ASSERT_GE(fullTexts.size(), 2u);
    EXPECT_EQ(Hex(fullTexts.front()), Hex(expected[1]));
    EXPECT_EQ(Hex(fullTexts.back()), Hex(expected[2]));
}

// A letter, then a nested multipart (its parts behind "CAST.1\") with names
// that climb out of the folder in RFC 2047 and RFC 2231 forms and a name of
// 300 characters, then a top-level part named with forward slashes.
const char kNamesMessage[] =
    "From: jan@example.org\r\n"
    "To: karel@example.cz\r\n"
    "Subject: names\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Letter.\r\n"
    "--outer\r\n"
    "Content-Type: multipart/mixed; boundary=\"inner\"\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: application/octet-stream; name==?utf-8?q?..\\..\\x.exe?=\r\n"
    "\r\n"
    "one\r\n"
    "--inner\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename*=utf-8''..%5C..%5Cx\r\n"
    "\r\n"
    "two\r\n"
    "--inner\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"LONGNAME.pdf\"\r\n"
    "\r\n"
    "three\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: text/plain; name=\"../../etc/top.txt\"\r\n"
    "\r\n"
    "four\r\n"
    "--outer--\r\n";

// Python's names of the attachments (RFC 2231 and RFC 2047 decoded), each
// cut to what follows its last "\" or "/", in hex.
const char kNameOracle[] = R"PY(
import re, sys
from email import message_from_bytes
from email.header import decode_header
message = message_from_bytes(open(sys.argv[1], "rb").read())
for part in message.walk():
    name = part.get_filename() or part.get_param("name")
    if not name:
        continue
    text = ""
    for chunk, charset in decode_header(name):
        text += chunk.decode(charset or "ascii") if isinstance(chunk, bytes) else chunk
    parts = [p for p in re.split(r"[\\/]", text) if p.strip(". ")]
    print(parts[-1].encode("cp852").hex())
)PY";

TEST(DeliverySafeCopy, LongNamesKeepTheirLastComponentBehindTheWalkersPrefix) {
    REQUIRE_PYTHON();
    Office office;
    const std::string longName = std::string(300, 'n') + ".pdf";
    std::string message = kNamesMessage;
    message.replace(message.find("LONGNAME.pdf"), 12, longName);
    rztest::TempDir scratch;
    rztest::WriteFileBytes(scratch / "m.eml", message);
    std::string output;
    ASSERT_TRUE(rztest::RunPythonScript(kNameOracle, {scratch / "m.eml"}, &output)) << output;
    std::vector<std::string> python;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) python.push_back(Unhex(line));
    ASSERT_EQ(python.size(), 4u);
    EXPECT_EQ(python[0], "x.exe");
    EXPECT_EQ(python[1], "x");

    auto recipients = List({Karel()});
    auto run = Deliver(office.Folder("d.msg"), message, Karel(), recipients.get(), Entry("jan", "example.org"), 0);
    ASSERT_EQ(run.result, rz::kCopyWritten);
    StoredCopy copy = ReadCopy(run.base, kUserNumber);
    ASSERT_EQ(copy.attachments.size(), 4u);
    EXPECT_EQ(copy.attachments[0].longName, "CAST.1\\" + python[0]);
    EXPECT_EQ(copy.attachments[0].bytes, "one");
    EXPECT_EQ(copy.attachments[1].longName, "CAST.1\\" + python[1]);
    EXPECT_EQ(copy.attachments[1].bytes, "two");
    // Within 255 bytes with the prefix, room for a "~n" and the extension.
    const std::string& cut = copy.attachments[2].longName;
    EXPECT_EQ(cut.size(), 253u);
    EXPECT_EQ(cut.substr(0, 7), "CAST.1\\");
    EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
    EXPECT_EQ(python[2].compare(0, cut.size() - 7 - 4, cut, 7, cut.size() - 7 - 4), 0);
    EXPECT_EQ(copy.attachments[2].bytes, "three");
    EXPECT_EQ(copy.attachments[3].longName, python[3]);
    EXPECT_EQ(copy.attachments[3].longName, "top.txt");
    for (const auto& a : copy.attachments) {
        EXPECT_EQ(a.longName.find(".."), std::string::npos) << a.longName;
        EXPECT_TRUE(a.exists) << a.longName;
    }
}

// Every file of a copy (header record, addresses, letter, attachments and
// their lists, the structure file) has 0666 less the umask.
TEST(DeliverySafeCopy, EveryFileOfACopyHasTheModeTheUmaskGives) {
    const std::string attachment = "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n";
    std::string message = std::string(
                              "From: jan@example.org\r\nTo: karel@example.cz\r\nSubject: modes\r\n"
                              "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                              "--b\r\nContent-Type: text/plain\r\n\r\nLetter.\r\n--b\r\n") +
                          attachment + "--b\r\n" + attachment + "--b--\r\n";
    for (mode_t mask : {mode_t{0007}, mode_t{0022}}) {
        SCOPED_TRACE(mask);
        mode_t before = ::umask(mask);
        {
            Office office;
            auto recipients = List({Karel()});
            auto run = Deliver(office.Folder("d.msg"), message, Karel(), recipients.get(), Entry("jan", "example.org"), 0);
            ASSERT_EQ(run.result, rz::kCopyWritten);
            StoredCopy copy = ReadCopy(run.base, kUserNumber);
            EXPECT_EQ(copy.attachments.size(), 2u);
            std::string folder = run.base.substr(0, run.base.size() - 8);
            std::string stem = run.base.substr(run.base.size() - 8);
            int files = 0;
            for (const std::string& name : deliverytest::FilesIn(folder)) {
                if (name.compare(0, stem.size(), stem) != 0) continue;
                struct stat st {};
                ASSERT_EQ(::stat((folder + name).c_str(), &st), 0) << name;
                EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
                ++files;
            }
            EXPECT_GE(files, 6);   // .zas .ad3 .dop .sou .so3 and two attachments at least
        }
        ::umask(before);
    }
}

}  // namespace
