// cli_queue_test.cpp - "rivezode queue add" writes a message into the
// outgoing queue that reads back through the store layer as the send side
// expects it: header record with route D, the owner and the times, the
// address file with the originator and the recipients' flags, the letter in
// code page 852 (iconv as the oracle), the attachments with their records
// and long names, the MIME and uuencode switches; in cipher modes 0 and 3.
// Texts code page 852 cannot hold are refused and leave nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "outgoing/composer.h"
#include "platform/files.h"
#include "platform/find.h"
#include "post/queue_files.h"
#include "store/adr_file.h"
#include "store/attachment_list.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/mim_file.h"
#include "store/post_office_admin.h"
#include "store/store_file.h"
#include "store/zas_record.h"
#include "support/iconv_oracle.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using rztest::TempDir;

// Adds messages with the command-line program, then reads the resulting queue files back in the
// test process through the store code and compares them field by field. The fixture builds a post
// office in the cipher mode under test and keeps its configuration in the per-call state; the read
// helpers share one cipher, which has to be set before they are used. Expected texts in code page
// 852 come from iconv, not from the program's own conversion. Other tests check that refused or
// interrupted commands leave the queue empty, and that the composer turns a queued message into
// mail that Python reads correctly.
std::string Cp852(const std::string& utf8) {
    std::string out;
    EXPECT_TRUE(rztest::IconvConvert("UTF-8", "CP852", utf8, &out)) << utf8;
    return out;
}

// The first byte is the length and the text follows without a terminator, so 03 'J' 'A' 'N' gives
// "JAN" and a leading 0 gives an empty string.
std::string Pascal(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// One recipient or originator as read back from the pair of address files: address is the text in
// the adr file, full the one in the ad3 file.
struct Address {
    uint16_t type, flags;
    std::string address, full;
    bool operator==(const Address& o) const {
        return type == o.type && flags == o.flags && address == o.address && full == o.full;
    }
};

// Lets a failed EXPECT_EQ on address lists print readable entries instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Address& a) {
    return os << a.type << "/" << a.flags << " '" << a.address << "' '" << a.full << "'";
}

// The configuration is loaded in SetUp and freed in TearDown, and the call state borrows the
// pointer in between. The parameter is the cipher mode.
class QueueTest : public ::testing::TestWithParam<uint8_t> {
protected:
    TempDir root, input;
    rz::PostOfficeConfig* config = nullptr;

    void SetUp() override {
        rz::PostOfficeSetup setup = rztest::TestPostOfficeSetup(root);
        setup.cipherMode = GetParam();
        rztest::WritePostOffice(root, setup);
        std::string error, key;
        rz::BoxOptions jan;
        jan.internetNames = {"jan.novak@example.cz"};
        ASSERT_EQ(rz::AddUser(root.path().c_str(), "JAN", 0, jan, &key, &error), 0) << error;
        // This user has no Internet name; a refusal case below relies on that.
        ASSERT_EQ(rz::AddUser(root.path().c_str(), "NONAME", 0, rz::BoxOptions{}, &key, &error), 0) << error;
        // The test process reads the store itself, so its own call state gets the root folder and
        // configuration; the spawned commands get theirs from --system-folder.
        std::snprintf(rz::CurrentCall()->rootFolder, sizeof rz::CurrentCall()->rootFolder, "%s", root.path().c_str());
        ASSERT_EQ(rz::LoadPostOfficeConfig(&config, root.path().c_str()), 0);
        rz::LoadWinPaths(config, root.path().c_str());
        rz::CurrentCall()->config = config;
    }
    void TearDown() override {
        // Cleared before the memory is freed, so the call state never points at a released
        // configuration.
        rz::CurrentCall()->config = nullptr;
        rz::TrackedFree(config);
    }
    std::string Queue() { return root / "gate/vystupni/"; }

    // The user is left to the caller, since one case must run without it. stdinText becomes the
    // letter when --text is not given.
    ProgramRun Add(const std::vector<std::string>& arguments, const std::string& stdinText = "") {
        std::vector<std::string> a = {"queue", "add", "--system-folder", root.path()};
        a.insert(a.end(), arguments.begin(), arguments.end());
        return clitest::RunProgram(RZ_CLI_BINARY, a, stdinText);
    }

    std::vector<std::string> QueueFiles() {
        std::vector<std::string> names;
        plat::FindData d;
        intptr_t h = plat::FindFirst((Queue() + "*").c_str(), &d);
        // A negative handle gives an empty list, which is what the tests for a clean queue expect.
        if (h < 0) return names;
        // FindFirst has already delivered an entry, so it is handled before the first FindNext.
        // Folders are passed over.
        do
            if ((d.attributes & plat::kAttrFolder) == 0) names.push_back(d.name);
        while (plat::FindNext(h, &d) == 0);
        plat::FindClose(h);
        return names;
    }

    // The queue's files are read with the keys of number 0 and the
    // message's cipher mode.
    void ReadKeys() { cipher_ = rz::MakeStoreCipher(rz::FullStoreKeyPascal(config), 0, GetParam()); }
    // Unset until ReadKeys() has run; the read helpers below use it, so call that first.
    rz::StoreCipher cipher_;
    std::string ReadStore(const std::string& path) {
        rz::StoreFile f(cipher_, path.c_str(), plat::kRdOnly | plat::kBinary);
        // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The loop therefore tests ok() again.
        EXPECT_TRUE(f.ok()) << path;
        std::string bytes;
        char buffer[4096];
        int n;
        while (f.ok() && (n = rz::ReadStoreFile(f.get(), buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
        return bytes;
    }
    std::vector<Address> ReadAddresses(const std::string& base) {
        std::vector<Address> list;
        int h = -1, format = 0;
        EXPECT_EQ(rz::OpenAdrForReading((base + "adr").c_str(), cipher_, &h, &format), 0);
        EXPECT_EQ(format, rz::kAdrNewFormat);
        rz::StoreFile adr(h);
        // The two files run in step: after the three signature bytes, ad3 holds one full text for
        // each entry of adr. Both must be read once per turn, or texts and entries would no longer
        // match.
        rz::StoreFile ad3(cipher_, (base + "ad3").c_str(), plat::kRdOnly | plat::kBinary);
        char signature[3];
        EXPECT_EQ(rz::ReadStoreFile(ad3.get(), signature, 3), 3);
        EXPECT_EQ(std::string(signature, 3), "AD3");
        rz::AdrEntryHeader header;
        // Ends at the first header that cannot be read, normally the end of the file.
        while (rz::ReadAdrEntryHeader(adr.get(), format, &header) == 0) {
            uint8_t body[256];
            EXPECT_EQ(rz::ReadAdrEntryBody(adr.get(), format, header, body), 0);
            uint8_t full[256];
            EXPECT_EQ(rz::ReadPascalFromStore(ad3.get(), full), 0);
            list.push_back({header.type, header.flags, Pascal(body), Pascal(full)});
        }
        return list;
    }
};

TEST_P(QueueTest, WritesWhatTheSendSideReads) {
    // Mixes bare LF with one CR LF and has no line end at the close, so the check on the stored
    // letter covers all three.
    const std::string letter = "Dobrý den,\nposílám přílohy.\r\nS pozdravem\nJan";
    rztest::WriteFileBytes(input / "letter.txt", letter);
    std::string binary;
    // The pattern is repeatable and longer than 65535 bytes, so a size kept in 16 bits would show.
    // The largest product, about 554 million, still fits an int.
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) >> 3);
    rztest::WriteFileBytes(input / "data.bin", binary);
    rztest::WriteFileBytes(input / "příloha č. 1.txt", "druhá");
    // The user is given in lower case; the record must hold the name as it was registered, JAN.
    ProgramRun run = Add({"--user", "jan", "--to", "Petr Dvořák <petr@example.net>", "--to", "eva@example.org",
                          "--cc", "\"Novák, Karel\" <karel@example.cz>", "--bcc", "tajny@example.com",
                          "--subject", "Přílohy k účtu", "--text", input / "letter.txt", "--attach",
                          input / "data.bin", "--attach", input / "příloha č. 1.txt", "--charset-code", "4",
                          "--not-before", "2026-01-02 03:04:06", "--not-after", "2027-05-06T07:08"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Eight characters of base name and a newline are the whole output, which makes it easy to use
    // from a script.
    ASSERT_EQ(run.out.size(), 9u) << run.out;
    std::string name = run.out.substr(0, 8), base = Queue() + name + ".";

    ReadKeys();
    rz::ZasRecord z;
    ASSERT_EQ(rz::ReadZasFile((base + "zas").c_str(), cipher_.keys, &z), 0);
    char text[256];
    EXPECT_EQ(z.bytes[rz::zas::Route.offset], 'D');
    EXPECT_STREQ(rz::GetPascalField(text, z.bytes, rz::zas::OwnerId), "JAN");
    EXPECT_STREQ(rz::GetPascalField(text, z.bytes, rz::zas::SenderText), "JAN");
    EXPECT_STREQ(rz::GetPascalField(text, z.bytes, rz::zas::SourceOffice), "TESTPO");
    EXPECT_EQ(rz::GetPascalField(text, z.bytes, rz::zas::Subject), Cp852("Přílohy k účtu"));
    // The first of the two --to recipients. In code page 852 this text takes exactly 30 bytes, one
    // per character, so the cut to 30 removes nothing.
    EXPECT_EQ(rz::GetPascalField(text, z.bytes, rz::zas::RecipientText), Cp852("Petr Dvořák <petr@example.net>").substr(0, 30));
    EXPECT_EQ(rz::GetU32(z.bytes, rz::zas::AttachmentCount), 2u);
    EXPECT_EQ(rz::GetU16(z.bytes, rz::zas::ZasFlags), rz::zas::kHasLetter);
    EXPECT_EQ(z.bytes[rz::zas::ArchivePart.offset], 0);
    EXPECT_EQ(z.bytes[rz::zas::CipherMode.offset], GetParam());
    // Packed DOS time: years since 1980 from bit 25, month from 21, day from 16, hour from 11,
    // minute from 5, and seconds halved in the lowest bits. The 6 seconds given are therefore
    // stored as 3.
    EXPECT_EQ(rz::GetU32(z.bytes, rz::zas::NotBefore), ((2026u - 1980) << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u);
    // A T between date and time is accepted, and seconds that are not given count as 0.
    EXPECT_EQ(rz::GetU32(z.bytes, rz::zas::NotAfter), ((2027u - 1980) << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5));
    char digits[9];
    // The file name must follow from the record itself, so a reader holding the record can work
    // out the names of the message's files.
    EXPECT_EQ(rz::ZasBaseName(digits, z), name);
    // A newly queued message is its own original, so the two numbers are equal.
    EXPECT_EQ(rz::GetU32(z.bytes, rz::zas::OriginalID), rz::GetU32(z.bytes, rz::zas::MessageID));

    // The originator comes first, then the recipients in the order To, Cc, Bcc. A To recipient has
    // no flag set.
    std::vector<Address> expected = {
        {3, rz::kAdrOriginator, "jan.novak@example.cz", "jan.novak@example.cz"},
        {3, 0, Cp852("Petr Dvořák <petr@example.net>"), Cp852("Petr Dvořák <petr@example.net>")},
        {3, 0, "eva@example.org", "eva@example.org"},
        {3, rz::kAdrKindCc, Cp852("\"Novák, Karel\" <karel@example.cz>"), Cp852("\"Novák, Karel\" <karel@example.cz>")},
        {3, rz::kAdrKindBcc, "tajny@example.com", "tajny@example.com"},
    };
    EXPECT_EQ(ReadAddresses(base), expected);

    // The letter: code page 852 with CR LF line ends (a CR LF given stays one).
    EXPECT_EQ(ReadStore(base + "dop"), Cp852("Dobrý den,\r\nposílám přílohy.\r\nS pozdravem\r\nJan"));

    rz::StoreFile sou(cipher_, (base + "sou").c_str(), plat::kRdOnly | plat::kBinary);
    rz::StoreFile so3(cipher_, (base + "so3").c_str(), plat::kRdOnly | plat::kBinary);
    // One row per attachment, in command-line order. The code is the file's extension: after "!!!"
    // comes "!!#", passing over the quotation mark that lies between the two characters in ASCII.
    struct {
        std::string shortName, longName, bytes, code;
    } attachments[] = {{"DATA.BIN", "data.bin", binary, "!!!"},
                       {"PRILOH~1.TXT", Cp852("příloha č. 1.txt"), "druhá", "!!#"}};
    for (const auto& a : attachments) {
        rz::SouRecord r;
        ASSERT_EQ(rz::ReadSouRecord(sou.get(), &r), 0);
        uint8_t longName[256];
        ASSERT_EQ(rz::ReadPascalFromStore(so3.get(), longName), 0);
        EXPECT_EQ(Pascal(longName), a.longName);
        // The short name is the store's 8.3 form: ASCII only.
        std::string shortName = rz::GetPascalField(text, r.bytes, rz::sou::DisplayName);
        // The exact short name is checked for this one alone. For the other just the form counts:
        // not empty, ASCII, and at most 12 characters, which is 8 plus the dot plus 3.
        if (a.shortName == "DATA.BIN") {
            EXPECT_EQ(shortName, "DATA.BIN");
        }
        EXPECT_FALSE(shortName.empty());
        EXPECT_LE(shortName.size(), 12u);
        for (unsigned char ch : shortName) EXPECT_LT(ch, 0x80) << shortName;
        EXPECT_EQ(r.bytes[rz::sou::Zero.offset], 0);
        EXPECT_EQ(rz::GetU32(r.bytes, rz::sou::Size), a.bytes.size());
        EXPECT_EQ(ReadStore(base + a.code), a.bytes);
    }
    // A third read must fail, which shows that the list ends after the two attachments.
    rz::SouRecord extra;
    EXPECT_NE(rz::ReadSouRecord(sou.get(), &extra), 0);

    rz::MimSettings mim;
    ASSERT_EQ(rz::ReadMimSettings((base + "mim").c_str(), cipher_, &mim), 0);
    // --charset-code writes a mim file holding that code; the uue file, which stands for the other
    // encoding, must then be absent.
    EXPECT_EQ(mim.mimeFlag, 1);
    EXPECT_EQ(mim.charset, 4);
    EXPECT_FALSE(rz::FileExists((base + "uue").c_str()));

    // The queue lists it.
    ProgramRun ls = clitest::RunProgram(RZ_CLI_BINARY, {"mailbox", "ls", "--system-folder", root.path(), "--outgoing"});
    EXPECT_NE(ls.out.find(name), std::string::npos) << ls.out;
    EXPECT_NE(ls.out.find("Přílohy k účtu"), std::string::npos) << ls.out;
}

TEST_P(QueueTest, LetterFromStdinUuencodeSwitchAndNoLimit) {
    // The file x.txt does not exist yet, so this first run tests the refusal. The same arguments
    // succeed below once the file has been written.
    ProgramRun run = Add({"--user", "JAN", "--to", "a@example.org", "--subject", "", "--uuencode",
                          "--attach", input / "x.txt", "--not-after", "none"});
    EXPECT_EQ(run.status, 66) << run.err;  // no such attachment: refused before anything is written
    EXPECT_TRUE(QueueFiles().empty());
    rztest::WriteFileBytes(input / "x.txt", "x");
    run = Add({"--user", "JAN", "--to", "a@example.org", "--subject", "", "--uuencode", "--attach", input / "x.txt",
               "--not-after", "none"},
              "Žádný text\n");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string base = Queue() + run.out.substr(0, 8) + ".";
    ReadKeys();
    rz::ZasRecord z;
    ASSERT_EQ(rz::ReadZasFile((base + "zas").c_str(), cipher_.keys, &z), 0);
    // "none" is stored as 0, while --not-before, which was not given, keeps its initial value.
    EXPECT_EQ(rz::GetU32(z.bytes, rz::zas::NotAfter), 0u);
    EXPECT_EQ(rz::GetU32(z.bytes, rz::zas::NotBefore), rz::zas::kNotBeforeInitial);
    // The length byte is 0: an empty subject is accepted as long as the option is given.
    EXPECT_EQ(z.bytes[rz::zas::Subject.offset], 0);
    EXPECT_EQ(ReadStore(base + "dop"), Cp852("Žádný text\r\n"));
    EXPECT_TRUE(rz::FileExists((base + "uue").c_str()));
    EXPECT_FALSE(rz::FileExists((base + "mim").c_str()));

    // An empty text is no letter.
    run = Add({"--user", "JAN", "--to", "a@example.org", "--subject", "only a file", "--attach", input / "x.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    base = Queue() + run.out.substr(0, 8) + ".";
    ASSERT_EQ(rz::ReadZasFile((base + "zas").c_str(), cipher_.keys, &z), 0);
    EXPECT_EQ(rz::GetU16(z.bytes, rz::zas::ZasFlags) & rz::zas::kHasLetter, 0);
    EXPECT_FALSE(rz::FileExists((base + "dop").c_str()));
}

TEST_P(QueueTest, RefusesAndLeavesNothingBehind) {
    rztest::WriteFileBytes(input / "ok.txt", "fine\n");
    rztest::WriteFileBytes(input / "euro.txt", std::string(100000, 'a') + "\ncena 5 €\n");
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = {"--user", "JAN"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // The message is a fragment looked for in stderr, so the rest of the wording may change. In
    // these rows 64 goes with arguments or texts that are not acceptable, 66 with files or users
    // that cannot be used.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    } cases[] = {
        {with({"--to", "a@example.org", "--subject", "s", "--text", input / "euro.txt"}), 64, "line 2, column 8: U+20AC"},
        {with({"--to", "a@example.org", "--subject", "smile 😀", "--text", input / "ok.txt"}), 64, "U+1F600"},
        {with({"--to", "a@example.org, b@example.org", "--subject", "s", "--text", input / "ok.txt"}), 64, "one address"},
        {with({"--to", "nobody", "--subject", "s", "--text", input / "ok.txt"}), 64, "local-part@domain"},
        {with({"--cc", "a@example.org", "--subject", "s", "--text", input / "ok.txt"}), 64, "--to is required"},
        {with({"--to", "a@example.org", "--text", input / "ok.txt"}), 64, "--subject is required"},
        {with({"--to", "a@example.org", "--subject", "s", "--charset-code", "6"}), 64, "--charset-code"},
        {with({"--to", "a@example.org", "--subject", "s", "--charset-code", "4", "--uuencode"}), 64, "exclude"},
        {with({"--to", "a@example.org", "--subject", "s", "--not-before", "2026-02-30"}), 64, "--not-before"},
        {with({"--to", "a@example.org", "--subject", "s", "--not-before", "2026-02-03", "--not-after", "2026-02-02"}),
         64, "before"},
        {with({"--to", "a@example.org", "--subject", "s", "--text", input / "missing.txt"}), 66, "cannot read"},
        {with({"--to", "a@example.org", "--subject", "s", "--attach", "/dev/zero"}), 66, "not a plain file"},
        {{"--user", "NOBODY", "--to", "a@example.org", "--subject", "s", "--text", input / "ok.txt"}, 66, "no user"},
        {{"--user", "NONAME", "--to", "a@example.org", "--subject", "s", "--text", input / "ok.txt"}, 66,
         "no Internet name"},
        {{"--to", "a@example.org", "--subject", "s"}, 64, "--user is required"},
    };
    // The cases share one queue, so a file left by one of them would also fail the checks after
    // it.
    for (const auto& c : cases) {
        ProgramRun run = Add(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(QueueFiles().empty()) << c.message;
    }
}

// Ctrl-C while the letter is still being read (a writer that keeps its
// pipe open) ends the command with 130 and leaves no file in the queue.
TEST_P(QueueTest, InterruptedWhileWritingLeavesNothing) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    // The child must not keep a copy of the write end, or closing it in this process would not
    // bring the child's read to an end.
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<std::string> words = {RZ_CLI_BINARY, "queue", "add", "--system-folder", root.path(), "--user",
                                      "JAN", "--to", "a@example.org", "--subject", "s"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, RZ_CLI_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // This process only writes; the read end now belongs to the child's stdin.
    close(pipeFds[0]);
    // The pipe stays open after these 11 bytes, so the command has one line and keeps waiting for
    // more.
    ASSERT_EQ(write(pipeFds[1], "first line\n", 11), 11);
    // The letter file appears once the command reads the letter.
    bool reading = false;
    // Waits at most 1000 turns of 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && !reading; ++i) {
        for (const std::string& f : QueueFiles()) reading = reading || (f.size() > 4 && f.substr(f.size() - 4) == ".dop");
        if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // EXPECT lets the test go on, so the child is still signalled and waited for if the letter
    // file never appeared.
    EXPECT_TRUE(reading);
    kill(pid, SIGINT);
    // Whether the signal cut the read short or came just before it, the
    // command stops before the header record: closing the pipe ends a read
    // that did not see the signal.
    close(pipeFds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The command must exit by itself; being killed by the signal would fail here. The status 130
    // is the shell's convention of 128 plus SIGINT's number, 2.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_TRUE(QueueFiles().empty());
}

// What the gateway's composer makes of a queued message, read by Python's
// email package: addresses, subject, letter and attachments as given.
const char kComposedScript[] = R"(
import email, email.policy, sys, os
sys.stdout.reconfigure(encoding="utf-8")
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
print("From:", m["From"])
print("To:", m["To"])
print("Cc:", m["Cc"])
print("Bcc:", m["Bcc"])
print("Subject:", m["Subject"])
out = OUT
for part in m.walk():
    if part.is_multipart():
        continue
    name = part.get_filename()
    if name is None:
        print("text:", part.get_content_charset(), repr(part.get_content()))
    else:
        print("file:", name)
        with open(os.path.join(out, name), "wb") as f:
            f.write(part.get_payload(decode=True))
)";

TEST_P(QueueTest, TheComposerSendsWhatWasQueued) {
    const std::string letter = "Vážený pane,\nzasílám data.\n";
    rztest::WriteFileBytes(input / "letter.txt", letter);
    std::string binary;
    // Runs through all 256 byte values, since 31 is odd, so the transfer encoding has to keep zero
    // bytes, CRs and bytes above 0x7F.
    for (int i = 0; i < 5000; ++i) binary += static_cast<char>(i * 31);
    rztest::WriteFileBytes(input / "tabulka.bin", binary);
    rztest::WriteFileBytes(input / "poznamka.txt", "příloha\n");
    ProgramRun run = Add({"--user", "JAN", "--to", "Petr Dvořák <petr@example.net>", "--cc", "eva@example.org",
                          "--bcc", "tajny@example.com", "--subject", "Žluťoučký kůň", "--text", input / "letter.txt",
                          "--attach", input / "tabulka.bin", "--attach", input / "poznamka.txt", "--charset-code", "4"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string base = Queue() + run.out.substr(0, 8) + ".";
    ReadKeys();
    rz::ZasRecord z;
    ASSERT_EQ(rz::ReadZasFile((base + "zas").c_str(), cipher_.keys, &z), 0);
    // The composer is called in this process and not through the command. The flag is set for that
    // one call and cleared straight after, before the result is checked, so a failed ASSERT does
    // not leave it set.
    rz::CurrentCall()->queueReady = true;
    int composed = rz::ComposeMessage(base.c_str(), z, true);
    rz::CurrentCall()->queueReady = false;
    ASSERT_EQ(composed, rz::kComposeOk);
    ReadKeys();
    // The composed message is stored as a dat file next to the others and read with the same
    // cipher.
    std::string text = ReadStore(base + "dat");
    TempDir files;
    // The line put in front defines OUT, which the script uses as the folder for the attachments.
    // The path stands in single quotes in Python source, so it must contain no quote or backslash.
    std::string script = std::string("OUT = '") + files.path() + "'\n" + kComposedScript;
    ProgramRun parsed = clitest::RunPython(script, text);
    ASSERT_EQ(parsed.status, 0) << parsed.err << text;
    // Charset code 4 shows up as iso-8859-2 in the letter's part. The Bcc recipient was queued but
    // must not appear in the headers.
    EXPECT_EQ(parsed.out,
              "From: jan.novak@example.cz\n"
              "To: Petr Dvořák <petr@example.net>\n"
              "Cc: eva@example.org\n"
              "Bcc: None\n"
              "Subject: Žluťoučký kůň\n"
              "text: iso-8859-2 'Vážený pane,\\nzasílám data.\\n'\n"
              "file: tabulka.bin\n"
              "file: poznamka.txt\n")
        << text;
    // The files were written by the script from the decoded parts, so this compares the
    // attachments byte for byte with what was queued.
    EXPECT_EQ(rztest::ReadFileBytes(files / "tabulka.bin"), binary);
    EXPECT_EQ(rztest::ReadFileBytes(files / "poznamka.txt"), "příloha\n");
}

// Every test of the fixture runs once in cipher mode 0 and once in mode 3; the mode appears in the
// test's name, as in Mode3.
INSTANTIATE_TEST_SUITE_P(CipherModes, QueueTest, ::testing::Values(uint8_t{0}, uint8_t{3}),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

}  // namespace
