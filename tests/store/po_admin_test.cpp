// Creating a post office with the administration operations and with the
// "rivezode po" command: what they write loads through the configuration
// loader and the folder resolution, and the users' Internet names resolve.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "store/directory.h"
#include "store/post_office_admin.h"
#include "store_fixture.h"
#include "support/iconv_oracle.h"

namespace {

using rztest::PathExists;
using rztest::ReadFileBytes;
using rztest::TempDir;

// Needs a loaded configuration, so a storetest::CallConfig must be alive in the caller. The status
// of the lookup goes to code, the names found are returned.
std::vector<std::string> UsersOf(const std::string& sys, const char* name, int* code) {
    rz::PtrList* list = nullptr;
    *code = rz::GetUsersFromInternetAddressX(&list, name, sys.c_str(), rz::CurrentCall()->config);
    std::vector<std::string> out;
    // The texts are copied into strings before the list is destroyed on the next line.
    for (int i = 0; i < rz::PtrListCount(list); ++i) out.push_back(static_cast<char*>(rz::PtrListAt(list, i)));
    rz::PtrListDestroy(list);
    return out;
}

using V = std::vector<std::string>;

TEST(PostOfficeAdmin, LanPostOfficeResolvesItsUsers) {
    TempDir dir;
    std::string sys = dir / "sys/";
    rz::PostOfficeCreation c;
    c.setup.kind = rz::kKindLan;
    c.setup.name = "PRAHA";
    // Exactly 16 characters, compared further down behind the length byte of the Pascal string.
    c.setup.storeKey = "abcdefgh12345678";
    c.setup.cipherMode = 2;
    c.internetDomain = "example.org";
    std::string error;
    ASSERT_EQ(0, rz::CreatePostOffice(sys.c_str(), c, &error)) << error;
    // A second creation in the same folder is refused with 1 and leaves the first one usable by
    // the steps that follow.
    EXPECT_EQ(1, rz::CreatePostOffice(sys.c_str(), c, &error));
    EXPECT_NE(std::string::npos, error.find("already"));
    EXPECT_EQ(ReadFileBytes(sys + "kelt.emi"), ReadFileBytes(sys + "kelt.emy"));

    rz::BoxOptions jan;
    // One name is a bare local part and one a full address. The order counts: the first becomes
    // the address given out for the user, completed with the domain of the post office.
    jan.internetNames = {"jan.novak", "jan@example.org"};
    jan.writeLocalConfig = jan.pop3Allowed = jan.keepTnef = true;
    std::string key;
    ASSERT_EQ(0, rz::AddUser(sys.c_str(), "jnovak", 0, jan, &key, &error)) << error;
    // In a LAN post office the key is the user name in capitals, and the folder under po/ bears
    // that key.
    EXPECT_EQ("JNOVAK", key);
    rz::BoxOptions info;
    info.internetNames = {"info@example.org"};
    ASSERT_EQ(0, rz::AddMailbox(sys.c_str(), "Sinfo", info, &error)) << error;

    // Refusals.
    EXPECT_EQ(1, rz::AddUser(sys.c_str(), "JNOVAK", 0, {}, &key, &error));
    // The name becomes a folder name, so one that would lead out of the post office is refused.
    EXPECT_EQ(1, rz::AddUser(sys.c_str(), "../x", 0, {}, &key, &error));
    EXPECT_EQ(1, rz::AddUser(sys.c_str(), "SALES", 0, {}, &key, &error));   // a mailbox name
    EXPECT_EQ(1, rz::AddMailbox(sys.c_str(), "JAN", {}, &error));
    // Beginning with S is not enough for a mailbox: SMITH is refused here although Sinfo was
    // accepted above.
    EXPECT_EQ(1, rz::AddMailbox(sys.c_str(), "SMITH", {}, &error));
    rz::BoxOptions bad;
    bad.internetNames = {"two words"};
    EXPECT_EQ(1, rz::AddMailbox(sys.c_str(), "SBAD", bad, &error));

    // Loaded as an entry point loads it.
    storetest::CallConfig call(sys);
    ASSERT_EQ(0, call.code());
    EXPECT_EQ(rz::kKindLan, rz::PostOfficeKind());
    EXPECT_EQ(2, rz::StoreCipherKind());
    EXPECT_EQ(sys + "po/", rz::PostOfficeFolder());
    EXPECT_EQ(sys + "mailboxes/", rz::MailBoxFolder());
    EXPECT_EQ(0, std::memcmp("abcdefgh12345678", rz::FullStoreKeyPascal() + 1, 16));
    for (const char* sub : {"vystupni/", "vystupni/internet.d/", "vystupni/odstaven/", "prackom/", "nezaraz/", "internet/"})
        EXPECT_TRUE(rz::FolderExists((std::string(rz::MailServerFolder()) + sub).c_str())) << sub;
    EXPECT_TRUE(rz::FolderExists((sys + "po/JNOVAK/").c_str()));
    EXPECT_TRUE(rz::FolderExists((sys + "mailboxes/SINFO/").c_str()));

    int code;
    // The lookup ignores case and gives the key back in small letters, while the key and the
    // folder are in capitals.
    EXPECT_EQ(V{"jnovak"}, UsersOf(sys, "Jan.Novak", &code));
    EXPECT_EQ(V{"jnovak"}, UsersOf(sys, "jan@example.org", &code));
    EXPECT_EQ(V{"sinfo"}, UsersOf(sys, "INFO@example.org", &code));
    char address[260];
    // "jan.novak" was stored without a domain, so example.org is added. The address of SINFO below
    // already has its domain and stays as it is.
    EXPECT_STREQ("jan.novak@example.org", rz::GetInternetNameOfUser(address, "JNOVAK"));
    EXPECT_STREQ("info@example.org", rz::GetInternetNameOfUser(address, "SINFO"));

    int pop3, local;
    rz::MailboxInternetFlags("JNOVAK", &pop3, &local);
    EXPECT_EQ(1, pop3);
    // With a local configuration written, an option that was not set reads as 0. SINFO has no such
    // file, and there both flags read as 1.
    EXPECT_EQ(0, local);
    EXPECT_EQ(2, rz::KeepTnef("JNOVAK"));
    EXPECT_EQ(1, rz::ArchivingAllowed("JNOVAK"));
    rz::MailboxInternetFlags("SINFO", &pop3, &local);   // no kelt.lek
    EXPECT_EQ(1, pop3);
    EXPECT_EQ(1, local);

    std::string text;
    ASSERT_EQ(0, rz::DescribePostOffice(sys.c_str(), &text, &error)) << error;
    EXPECT_NE(std::string::npos, text.find("kind: LAN"));
    EXPECT_NE(std::string::npos, text.find("internet domain: example.org"));
    EXPECT_NE(std::string::npos, text.find("JNOVAK  address: jan.novak@example.org"));
}

TEST(PostOfficeAdmin, NetPostOfficeNumbersItsUsers) {
    TempDir dir;
    std::string sys = dir.path();
    rz::PostOfficeCreation c;
    c.setup.kind = rz::kKindNet;
    c.setup.name = "NETPO";
    c.internetDomain = "net.example";
    std::string error, key;
    ASSERT_EQ(0, rz::CreatePostOffice(sys.c_str(), c, &error)) << error;
    rz::BoxOptions o;
    o.internetNames = {"first"};
    // Number 0 asks for the next free one. The first user gets 2, because 1 is not given to users,
    // as the refusal at the end shows.
    ASSERT_EQ(0, rz::AddUser(sys.c_str(), "First User", 0, o, &key, &error)) << error;
    EXPECT_EQ("00000002", key);
    o.internetNames = {"other@else.where"};
    // A number can also be fixed by the caller. The key is the number as eight hexadecimal digits,
    // so 0x1F gives 0000001F.
    ASSERT_EQ(0, rz::AddUser(sys.c_str(), "Second", 0x1F, o, &key, &error)) << error;
    EXPECT_EQ("0000001F", key);
    ASSERT_EQ(0, rz::AddUser(sys.c_str(), "Third", 0, {}, &key, &error)) << error;
    // The next number follows the highest one in use, 0x1F + 1 = 0x20. The gap from 3 on is not
    // filled.
    EXPECT_EQ("00000020", key);
    EXPECT_EQ(1, rz::AddUser(sys.c_str(), "Again", 0x1F, {}, &key, &error));
    EXPECT_EQ(1, rz::AddUser(sys.c_str(), "Root", 1, {}, &key, &error));

    storetest::CallConfig call(sys);
    ASSERT_EQ(0, call.code());
    int code;
    EXPECT_EQ(V{"00000002"}, UsersOf(sys, "FIRST", &code));
    EXPECT_EQ(V{"0000001f"}, UsersOf(sys, "other@else.where", &code));
    char address[260];
    EXPECT_STREQ("first@net.example", rz::GetInternetNameOfUser(address, "00000002"));
    EXPECT_TRUE(rz::FolderExists((std::string(rz::PostOfficeFolder()) + "0000001F/").c_str()));
}

#ifdef RZ_CLI_BINARY
// Gives the raw wait status of std::system and not the exit status. On Linux the exit status sits
// in the second byte, so exit 64 is compared as 64 << 8. Output is thrown away.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(PoCommand, InitAddUserAddMailboxThenLoad) {
    TempDir dir;
    std::string sys = dir / "office/";
    std::string bin = RZ_CLI_BINARY;
    std::string keyFile = dir / "key";
    rztest::WriteFileBytes(keyFile, "Klic1234Klic5678\n");
    ASSERT_EQ(0, Shell(bin + " po init " + sys + " --name BRNO --kind LAN --domain example.org --cipher 3"
                     " --store-key-file " + keyFile));
    ASSERT_EQ(0, Shell(bin + " po adduser " + sys + " PKRAL --inet petr.kral --inet pk@example.org --lek --pop3"));
    ASSERT_EQ(0, Shell(bin + " po addmailbox " + sys + " SPODPORA --inet help --local-name"));
    EXPECT_NE(0, Shell(bin + " po adduser " + sys + " PKRAL"));
    EXPECT_EQ(64 << 8, Shell(bin + " po init"));
    // The post office exists by now, but the unknown kind is a usage error and ends with 64.
    EXPECT_EQ(64 << 8, Shell(bin + " po init " + sys + " --kind XYZ"));
    EXPECT_EQ(0, Shell(bin + " po --help"));

    storetest::CallConfig call(sys);
    ASSERT_EQ(0, call.code());
    EXPECT_EQ(3, rz::StoreCipherKind());
    EXPECT_EQ(0, std::memcmp("Klic1234Klic5678", rz::FullStoreKeyPascal() + 1, 16));
    int code;
    // Names match whole: the directory holds the local part "petr.kral" only.
    EXPECT_EQ(V{}, UsersOf(sys, "petr.kral@example.org", &code));
    // Code 2 goes with an empty result: no user has that name.
    EXPECT_EQ(2, code);
    EXPECT_EQ(V{"pkral"}, UsersOf(sys, "pk@example.org", &code));
    EXPECT_EQ(V{"pkral"}, UsersOf(sys, "PETR.KRAL", &code));
    EXPECT_EQ(V{"spodpora"}, UsersOf(sys, "help", &code));
    char address[260];
    EXPECT_STREQ("petr.kral@example.org", rz::GetInternetNameOfUser(address, "pkral"));
    int pop3, local;
    rz::MailboxInternetFlags("SPODPORA", &pop3, &local);
    // This mailbox was added with --local-name alone, so POP3 reads as 0. SINFO in the first test
    // was added with neither option and reads 1 for both.
    EXPECT_EQ(0, pop3);
    EXPECT_EQ(1, local);
}

// The command's output (stdout and stderr together) and its exit status.
std::string RunCommand(const std::string& command, int* status) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    // When popen fails, rc is -1. That does not count as a normal exit, so the status becomes -1,
    // a value no exit status can have.
    int rc = p ? pclose(p) : -1;
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Code page 852 of a UTF-8 text by the C library's iconv; "" when iconv
// cannot convert it.
std::string Cp852ByIconv(const std::string& utf8) {
    std::string out;
    return rztest::IconvConvert("UTF-8", "CP852", utf8, &out) ? out : "";
}

// What the user types is UTF-8; the post office keeps code page 852.  A text
// that code page lacks is refused with exit 64 and nothing is written.
TEST(PoCommand, TypedTextsAreKeptInCodePage852) {
    TempDir dir;
    std::string sys = dir / "net/";
    std::string bin = RZ_CLI_BINARY;
    int status = -1;
    const std::string jiri = "Ji\xC5\x99\xC3\xAD Nov\xC3\xA1k";          // "Jiří Novák"
    // The digits 2 and 3 are written as escapes because a hexadecimal escape takes in every hex
    // digit after it: "\xAF23" would be read as one number.
    const std::string key = "Kl\xC3\xAD\xC4\x8D\xC5\xAF\x32\x33";        // "Klíčů23"
    // Cp852ByIconv returns an empty text on failure. This comparison with fixed bytes makes sure
    // it works before the later checks rely on it.
    ASSERT_EQ("Ji\xFD\xA1 Nov\xA0k", Cp852ByIconv(jiri));                // the oracle agrees with the table below
    std::string out = RunCommand(bin + " po init " + sys + " --name NETPO --kind NET --domain example.cz --store-key '" +
                              key + "'", &status);
    ASSERT_EQ(0, status) << out;
    out = RunCommand(bin + " po adduser " + sys + " '" + jiri + "' --inet jiri.novak", &status);
    ASSERT_EQ(0, status) << out;
    // Standard error is in out as well, so this also shows that nothing but the new key was
    // printed.
    EXPECT_EQ("00000002\n", out);

    std::vector<rz::UserRecord> users;
    ASSERT_EQ(0, rz::ReadUserList((sys + "kelt.usr").c_str(), &users));
    ASSERT_EQ(1u, users.size());
    EXPECT_EQ(Cp852ByIconv(jiri), users[0].name);
    {
        storetest::CallConfig call(sys);
        ASSERT_EQ(0, call.code());
        const uint8_t* stored = rz::FullStoreKeyPascal();
        std::string wanted = Cp852ByIconv(key);
        // Ensures that the comparison reads only stored characters. The 10 UTF-8 bytes typed
        // become 7 in code page 852, and the stored key may be longer than that.
        ASSERT_GE(stored[0], wanted.size());
        EXPECT_EQ(wanted, std::string(reinterpret_cast<const char*>(stored) + 1, wanted.size()));
    }
    out = RunCommand(bin + " po show " + sys, &status);
    EXPECT_EQ(0, status) << out;
    // The name kept in code page 852 is turned back to UTF-8 for display.
    EXPECT_NE(std::string::npos, out.find("00000002 (" + jiri + ")")) << out;

    // Refused, exit 64, with the character named: nothing added.
    struct Case {
        std::string args;
        const char* said;
    } refused[] = {
        {"po adduser " + sys + " 'Zo\xC3\xAB \xC3\x98rsted'", "U+00D8"},           // "Ø" is not in code page 852
        {"po adduser " + sys + " 'Euro \xE2\x82\xAC'", "U+20AC"},
        {"po adduser " + sys + " $'\\xff\\xfe'", "not UTF-8"},
        {"po adduser " + sys + " Jan --inet 'ji\xC5\x99\xC3\xAD'", "ASCII"},
        {"po init " + (dir / "x/") + " --store-key 'heslo\xE2\x82\xAC'", "code page 852"},
        {"po init " + (dir / "y/") + " --remote-secret '\xCE\xB1\xCE\xB2'", "U+03B1"},
        {"po init " + (dir / "z/") + " --domain 'p\xC5\x99\xC3\xADklad.cz'", "xn--"},
    };
    for (const Case& c : refused) {
        // Run through bash because the $'...' form in one of the cases is not known to every sh.
        // The double quotes hand it over unchanged, and bash then makes the two invalid bytes.
        out = RunCommand("bash -c \"" + bin + " " + c.args + "\"", &status);
        EXPECT_EQ(64, status) << c.args << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(c.said)) << c.args << "\n" << out;
    }
    users.clear();
    ASSERT_EQ(0, rz::ReadUserList((sys + "kelt.usr").c_str(), &users));
    // Still the one user from the start: the refused adduser calls wrote nothing to the list.
    EXPECT_EQ(1u, users.size());
    // The texts are checked before anything is created, so a refused init leaves not even an empty
    // folder.
    for (const char* folder : {"x/", "y/", "z/"}) EXPECT_FALSE(PathExists(dir / folder)) << folder;
}

TEST(PoCommand, ExamplePostOfficeScript) {
    TempDir dir;
    std::string po = dir / "example";
    std::string script = std::string(RZ_SOURCE_DIR) + "/scripts/make-example-po.sh";
    std::string env = "RIVEZODE_BIN=" + std::string(RZ_CLI_BINARY) + " ";
    ASSERT_EQ(0, Shell(env + script + " " + po));
    ASSERT_EQ(0, Shell(env + script + " " + po));   // made again over its own earlier copy
    // The script got the path without a closing slash. The loader and UsersOf get it with one, as
    // the other tests pass it.
    storetest::CallConfig call(po + "/");
    ASSERT_EQ(0, call.code());
    char address[260];
    EXPECT_STREQ("jan.novak@example.org", rz::GetInternetNameOfUser(address, "JNOVAK"));
    int code;
    EXPECT_EQ(V{"sinfo"}, UsersOf(po + "/", "info@example.org", &code));
}
#endif

}  // namespace
