// Address lists written by Python's email package (display names with
// commas and quotes, comments, angle addresses, a closing group) read by
// ParseUsers give the addresses that the package's own header parser finds.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "mime/header_reader.h"
#include "post/recipients.h"
#include "support/python_oracle.h"

namespace {

// Prints, for each generated To value, "V value" and "A addr<TAB>addr...",
// the addresses as the email package's default policy parses them.
const char kGenerator[] = R"PY(
import random, sys
from email import policy, message_from_string
import email.utils as u
rnd = random.Random(int(sys.argv[1]))
names = ["Jan Novak", "Novak, Jan", "O'Brien", "Dr. Who (Time Lord)", 'a "quoted" one', "Eva",
         "Petr: Novy", "x;y", "<odd>", "Ji\u0159\u00ed Dvo\u0159\u00e1k", "a@b.c"]
locals_ = ["jan", "jan.novak", "j+tag", "a_b-c", "x", "info", "UPPER", "o'neil"]
domains = ["x.cz", "mail.example.org", "EXAMPLE.COM", "a-b.c-d.net"]
def addr():
    return rnd.choice(locals_) + "@" + rnd.choice(domains)
for i in range(int(sys.argv[2])):
    parts = []
    for j in range(rnd.randint(1, 6)):
        k = rnd.randint(0, 4)
        a = addr()
        if k == 0: parts.append(a)
        elif k == 1: parts.append(u.formataddr((rnd.choice(names), a)))
        elif k == 2: parts.append(a + " (" + rnd.choice(["comment", "with, comma", "nested (one)"]) + ")")
        elif k == 3: parts.append("<" + a + ">")
        else: parts.append("(lead) " + u.formataddr((rnd.choice(names), a)))
    if rnd.random() < 0.3:
        parts.append("team: " + ", ".join(addr() for _ in range(rnd.randint(1, 3))) + ";")
    value = ", ".join(parts)
    m = message_from_string("To: " + value + "\n\n", policy=policy.default)
    print("V " + value)
    print("A " + "\t".join(a.username + "@" + a.domain for a in m["To"].addresses))
)PY";

// The script prints two lines for each value, the header text and the addresses Python found in
// it. The test parses the same text and compares the two lists, so the expected results do not
// come from the code under test.
TEST(RecipientsOracle, AddressListsFromPythonsEmailPackage) {
    if (!rztest::HaveDebianPython()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    // With no root folder set, no post office's configuration takes part in the parsing.
    rz::CurrentCall()->rootFolder[0] = 0;
    std::string output;
    // The arguments are the random seed and the number of values; a fixed seed repeats the same
    // values, so a failure can be reproduced.
    ASSERT_TRUE(rztest::RunPythonScript(kGenerator, {"12", "400"}, &output));
    std::istringstream lines(output);
    std::string valueLine, addressLine;
    int compared = 0;
    // Reads the lines in pairs. A lone last line ends the loop, and the count after it then shows
    // the shortfall.
    while (std::getline(lines, valueLine) && std::getline(lines, addressLine)) {
        ASSERT_EQ(valueLine.rfind("V ", 0), 0u);
        ASSERT_EQ(addressLine.rfind("A ", 0), 0u);
        std::vector<std::string> expected;
        // Drops the "A " mark and splits at tabs, which the generator puts between addresses
        // because commas may stand inside display names.
        std::istringstream fields(addressLine.substr(2));
        for (std::string a; std::getline(fields, a, '\t');) expected.push_back(a);

        // The empty line ends the header block for the parser.
        std::string head = "To: " + valueLine.substr(2) + "\r\n\r\n";
        rz::MemoryText state;
        rz::MemReaderInit(&state, static_cast<uint32_t>(head.size()));
        rz::PtrList* parsed = nullptr;
        int status = -1;
        rz::ParseHeaderFromMemory(head.c_str(), &state, &parsed, &status);
        // Takes over the raw list the parser handed out, so it is released even when an ASSERT
        // leaves the test.
        rz::PtrListPtr headers(parsed);
        rz::PtrListPtr list(rz::RecipientListCreate());
        ASSERT_EQ(rz::ParseUsers(headers.get(), list.get(), nullptr, true, false), rz::kRecipientsOk);
        std::vector<std::string> ours;
        for (int i = 0; i < rz::PtrListCount(list.get()); ++i) {
            const rz::RecipientEntry* e = rz::RecipientAt(list.get(), i);
            ours.push_back(e->LocalPart + "@" + e->Domain);
        }
        // Compares whole vectors, so the order and any repeated address must agree as well.
        EXPECT_EQ(ours, expected) << valueLine;
        ++compared;
    }
    // Without this count, a script that printed nothing would pass.
    EXPECT_EQ(compared, 400);
}

}  // namespace
