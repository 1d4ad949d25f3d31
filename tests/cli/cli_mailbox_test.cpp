// cli_mailbox_test.cpp - "rivezode mailbox ls", "show" and "extract" on
// messages written through the store layer into a user's mailbox, the
// unsorted box and the outgoing queue, in cipher modes 0 and 3, each box
// with its own store keys.  Texts are made with iconv (UTF-8 to code page
// 852) and the JSON output is read back with Python's json module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_run_helpers.h"
#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/adr_file.h"
#include "store/attachment_list.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/post_office_admin.h"
#include "store/store_file.h"
#include "store/structure_file.h"
#include "store/zas_record.h"
#include "support/iconv_oracle.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace {

using clitest::ProgramRun;
using rztest::TempDir;

// UTF-8 to code page 852 by iconv, the independent converter.
std::string Cp852(const std::string& utf8) {
    // A failed conversion is recorded but does not stop the test, because ASSERT cannot be used in
    // a function that returns a value.
    std::string out;
    EXPECT_TRUE(rztest::IconvConvert("UTF-8", "CP852", utf8, &out)) << utf8;
    return out;
}

// Seconds are fixed at 0, so expected times end in ":00". The casts are needed because brace
// initialisation does not narrow int to int16_t by itself.
uint32_t Packed(int y, int mo, int d, int h, int mi) {
    return rz::Pack(rz::BrokenDownTime{static_cast<int16_t>(y), static_cast<int16_t>(mo), static_cast<int16_t>(d),
                                       static_cast<int16_t>(h), static_cast<int16_t>(mi), 0});
}

// Starts the binary directly, without a shell, so names with backslashes or accents reach it
// unchanged.
ProgramRun Mailbox(const std::vector<std::string>& arguments) {
    std::vector<std::string> a = {"mailbox"};
    a.insert(a.end(), arguments.begin(), arguments.end());
    return clitest::RunProgram(RZ_CLI_BINARY, a);
}

struct TestAddress {
    uint16_t flags;
    std::string address, full;  // code page 852
};
struct TestAttachment {
    std::string shortName, longName, bytes;
};
// The defaults describe the smallest message: a letter and a header record. Write creates the
// address, attachment and structure files only for the members that are filled in.
struct TestMessage {
    uint32_t id = 0;
    uint32_t date = 0, created = 0;
    std::string sender, subject;  // code page 852
    char route = 'L';
    std::vector<TestAddress> addresses;
    // False leaves out the letter file and also clears the letter flag in the header, so the two
    // agree.
    bool haveLetter = true;
    std::string letter;  // code page 852
    std::vector<TestAttachment> attachments;
    bool tree = false;
};

// The post office of a test, loaded in this process as a call has it, so
// that messages can be written through the store layer.
class MailboxTest : public ::testing::TestWithParam<uint8_t> {
protected:
    TempDir root;
    rz::PostOfficeConfig* config = nullptr;
    const std::string user = "0000002A";  // its key number is 0x2A

    void SetUp() override {
        rz::PostOfficeSetup setup = rztest::TestPostOfficeSetup(root);
        // The cipher mode is the test parameter: it goes into the post office here and into each
        // message in Write, so both must come from GetParam().
        setup.cipherMode = GetParam();
        rztest::WritePostOffice(root, setup);
        // The tests call the store layer directly, so the root folder and the configuration are
        // put into the current call's state by hand.
        std::snprintf(rz::CurrentCall()->rootFolder, sizeof rz::CurrentCall()->rootFolder, "%s", root.path().c_str());
        ASSERT_EQ(rz::LoadPostOfficeConfig(&config, root.path().c_str()), 0);
        rz::LoadWinPaths(config, root.path().c_str());
        rz::CurrentCall()->config = config;
    }
    void TearDown() override {
        // The call state lets go of the configuration before it is freed, so it never points at
        // released memory.
        rz::CurrentCall()->config = nullptr;
        rz::TrackedFree(config);
    }
    rz::StoreCipher cipher_;   // the files being written: set by Write
    // The folder names end with a slash because file names are appended to them directly.
    std::string UserBox() { return root / "po/" + user + "/"; }
    std::string Unsorted() { return root / "gate/nezaraz/"; }
    std::string Outgoing() { return root / "gate/vystupni/"; }

    // Uses cipher_ as it stands, so Write has to set it for the right box first. Empty content
    // still creates the file, without a write call. The result of Close is checked as well, so a
    // failure at that point is not lost.
    void PutStore(const std::string& path, const std::string& bytes) {
        rz::StoreFile f(cipher_, path.c_str(),
                        plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        ASSERT_TRUE(f.ok()) << path;
        if (!bytes.empty()) {
            ASSERT_EQ(rz::WriteStoreFileKeep(f.get(), bytes.data(), static_cast<unsigned>(bytes.size())),
                      static_cast<int>(bytes.size()));
        }
        ASSERT_EQ(f.Close(), 0);
    }

    // Writes one message as a group of files with a common base name: the parts first, the header
    // record last, so a header is there only once its parts are. The key number must be the one
    // the program derives for that box, or the program could not read the files.
    void Write(const std::string& folder, int32_t keyNumber, const TestMessage& m) {
        ASSERT_EQ(plat::MakeFolders(folder.c_str()), 0);
        // The box's keys (its key number) and the mode under test.
        cipher_ = rz::MakeStoreCipher(rz::FullStoreKeyPascal(config), keyNumber, GetParam());
        char name[16];
        // The number becomes eight lower-case hexadecimal digits: 0x101 gives "00000101", and base
        // then ends in a dot to which each extension is added.
        std::snprintf(name, sizeof name, "%08x", m.id);
        std::string base = folder + name + ".";
        if (m.haveLetter) PutStore(base + "dop", m.letter);
        if (!m.addresses.empty()) {
            int adr = -1, ad3 = -1;
            ASSERT_EQ(rz::CreateAdrFiles((base + "adr").c_str(), cipher_, &adr, &ad3), 0);
            for (const auto& a : m.addresses) {
                uint8_t body[256] = {static_cast<uint8_t>(a.address.size())};
                std::memcpy(body + 1, a.address.data(), a.address.size());
                // The 3 is the entry's type, which "show" prints as the first number of each
                // address line. The short address goes in with its length byte, the full text as a
                // null-terminated string.
                ASSERT_EQ(rz::WriteAdrEntry(adr, ad3, 3, a.flags, body, a.full.c_str()), 0);
            }
            rz::CloseStoreFile(adr);
            rz::CloseStoreFile(ad3);
        }
        if (!m.attachments.empty()) {
            // Attachments are matched by position: record i in "sou", long name i in "so3" and the
            // content file whose extension is made from i. Skipping one of the three for an entry
            // would shift the names after it.
            rz::StoreFile sou(cipher_, (base + "sou").c_str(),
                              plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
            rz::StoreFile so3(cipher_, (base + "so3").c_str(),
                              plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
            for (size_t i = 0; i < m.attachments.size(); ++i) {
                const auto& a = m.attachments[i];
                // Starting from zeros gives the fields that are not set here a known content.
                rz::SouRecord r{};
                rz::SetPascalField(r.bytes, rz::sou::DisplayName, a.shortName.c_str());
                rz::PutU32(r.bytes, rz::sou::RecordedTime, m.created);
                rz::PutU32(r.bytes, rz::sou::Size, static_cast<uint32_t>(a.bytes.size()));
                ASSERT_EQ(rz::WriteSouRecord(sou.get(), r), 0);
                ASSERT_EQ(rz::WriteTextAsPascal(so3.get(), a.longName.c_str()), 0);
                char code[4];
                // The number becomes a three-character extension, "!!!" for 0 and "!!#" for 1, as
                // the "show" test expects; the fourth byte of the array is for the terminating
                // null.
                rz::NameCode3(code, static_cast<int32_t>(i), false);
                PutStore(base + code, a.bytes);
            }
        }
        if (m.tree) {
            // Inside this block "root" is the top of the part tree and hides the fixture's folder
            // of the same name.
            rz::MimePartNode* root = rz::NewPartNode();
            rz::SetPartText(&root->Type, "multipart");
            rz::SetPartText(&root->Subtype, "mixed");
            root->Kind = rz::kPartContainer;
            rz::MimePartNode* text = rz::NewPartNode();
            rz::SetPartText(&text->Type, "text");
            rz::SetPartText(&text->Subtype, "plain");
            rz::SetPartText(&text->Charset, "utf-8");
            text->Kind = rz::kPartLetter;
            rz::AppendChildPart(root, text);
            rz::MimePartNode* picture = rz::NewPartNode();
            rz::SetPartText(&picture->Type, "image");
            rz::SetPartText(&picture->Subtype, "jpeg");
            rz::SetPartText(&picture->FileName, "foto.jpeg");
            picture->Kind = rz::kPartAttachment;
            // Ties the picture to the first attachment, so a message with a tree must have at
            // least one.
            picture->AttachmentIndex = 0;
            rz::AppendChildPart(root, picture);
            uint8_t* buffer = nullptr;
            uint32_t length = 0;
            // The tree is turned into bytes in memory first, then stored through PutStore like the
            // other parts, so it gets the same cipher. The buffer is the caller's to free, with
            // TrackedFree.
            ASSERT_EQ(rz::WriteStructureFile(root, &buffer, &length), 0);
            PutStore(base + "mst", std::string(reinterpret_cast<char*>(buffer), length));
            rz::TrackedFree(buffer);
            // Called once, after the bytes were made, on the top node to which both children were
            // attached.
            rz::FreePartTree(root);
        }
        // The header starts as zeros, and the fields below repeat what was written beside it.
        // Number, attachment count and letter flag must agree with the files, or the test would
        // build a damaged message without meaning to.
        rz::ZasRecord z{};
        rz::SetPascalField(z.bytes, rz::zas::SenderText, m.sender.c_str());
        rz::SetPascalField(z.bytes, rz::zas::SourceOffice, "INTERNET");
        rz::SetPascalField(z.bytes, rz::zas::OwnerId, "INTERNET");
        rz::SetPascalField(z.bytes, rz::zas::RecipientText, "jan");
        z.bytes[rz::zas::Route.offset] = static_cast<uint8_t>(m.route);
        rz::PutU32(z.bytes, rz::zas::CreatedTime, m.created);
        rz::PutU32(z.bytes, rz::zas::MessageDate, m.date);
        rz::PutU32(z.bytes, rz::zas::MessageID, m.id);
        rz::PutU32(z.bytes, rz::zas::OriginalID, m.id);
        rz::PutU32(z.bytes, rz::zas::AttachmentCount, static_cast<uint32_t>(m.attachments.size()));
        rz::PutU16(z.bytes, rz::zas::ZasFlags, m.haveLetter ? rz::zas::kHasLetter : 0);
        rz::PutU32(z.bytes, rz::zas::NotBefore, rz::zas::kNotBeforeInitial);
        rz::PutU32(z.bytes, rz::zas::NotAfter, rz::zas::kNotAfterInitial);
        rz::SetPascalField(z.bytes, rz::zas::Subject, m.subject.c_str());
        // The mode is recorded in the header itself, and "ls" and "show" report it from there as
        // cipher_mode.
        z.bytes[rz::zas::CipherMode.offset] = GetParam();
        // Takes only the keys, unlike the other files, which are written with the whole cipher.
        ASSERT_EQ(rz::WriteZasFile((base + "zas").c_str(), cipher_.keys, z), 0);
    }

    // The Czech message of most tests: To, Cc (another copy) and the
    // sender, a letter with CR LF lines, two attachments, a part tree.
    TestMessage Czech(uint32_t id, uint32_t date) {
        TestMessage m;
        m.id = id;
        m.date = date;
        // Differs from the message date, so output that showed the creation time in its place
        // would not match the expected date.
        m.created = date + 2;
        m.sender = "petr@example.net";
        m.subject = Cp852("Příliš žluťoučký kůň");
        // The flags cover three cases: 0 is a plain To, the Cc entry combines two bits that "show"
        // prints as 6, and the originator is printed as 1.
        m.addresses = {{0, "jan@example.cz", Cp852("Jan Novák <jan@example.cz>")},
                       {rz::kAdrKindCc | rz::kAdrNotForThisCopy, "eva@example.cz", "eva@example.cz"},
                       {rz::kAdrOriginator, "petr@example.net", Cp852("Petr Dvořák <petr@example.net>")}};
        m.letter = Cp852("Dobrý den,\r\núpěl ďábelské ódy.\r\n");
        // The length 8 is given because the bytes contain a null: built from the literal alone,
        // the string would end after three bytes. The text attachment has 12 bytes; both sizes
        // return in the expected results.
        m.attachments = {{"FOTO.JPE", "foto.jpeg", std::string("\xFF\xD8\xFF\x00jpeg", 8)},
                         {"ZPRAVA~1.TXT", Cp852("zpráva č. 1.txt"), "plain bytes\n"}};
        m.tree = true;
        return m;
    }
};

// Reads stdin as raw bytes so that it can insist on ASCII: letters such as "ž" have to arrive as
// JSON escapes. A failed assert or a parse error ends Python with a status other than 0. Output is
// forced to UTF-8, so comparisons do not depend on the locale.
const char kListScript[] = R"(
import json, sys
sys.stdout.reconfigure(encoding="utf-8")
raw = sys.stdin.buffer.read()
assert all(b < 128 for b in raw), "not ASCII"
d = json.loads(raw)
print(d["box"], d["count"])
for m in d["messages"]:
    if m.get("damaged"):
        print(m["name"], "damaged")
    else:
        print(m["name"], m["date"], m["from"], m["subject"], m["attachments"], m["size"], m["route"], m["cipher_mode"])
)";

TEST_P(MailboxTest, ListsNewestFirstWithTheBoxesOwnKeys) {
    // The messages are written in the order 101, 102, 100, so the expected order 102, 101, 100
    // cannot come from the order of writing.
    Write(UserBox(), 0x2A, Czech(0x101, Packed(2026, 3, 1, 10, 0)));
    TestMessage later = Czech(0x102, Packed(2026, 3, 2, 9, 30));
    later.subject = "second";
    // Removes the text file and keeps the picture, to which the part tree refers by index 0.
    later.attachments.pop_back();
    Write(UserBox(), 0x2A, later);
    // Has only a letter and a header, so "ls" must cope with a message that has no address,
    // attachment or structure file.
    TestMessage plain;
    plain.id = 0x100;
    plain.date = plain.created = Packed(2025, 12, 31, 23, 58);
    plain.sender = "old@example.org";
    plain.subject = "oldest";
    plain.letter = "x";
    Write(UserBox(), 0x2A, plain);
    // The unsorted box's keys are those of number 0.
    TestMessage unsorted = Czech(0x200, Packed(2026, 1, 1, 0, 0));
    Write(Unsorted(), 0, unsorted);

    ProgramRun ls = Mailbox({"ls", "--system-folder", root.path(), "--user", user});
    ASSERT_EQ(ls.status, 0) << ls.err;
    // Compares positions in the text output: a smaller position means an earlier line, and the
    // newest message has to come first.
    size_t a = ls.out.find("00000102"), b = ls.out.find("00000101"), c = ls.out.find("00000100");
    ASSERT_NE(a, std::string::npos) << ls.out;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(ls.out.find("Příliš žluťoučký kůň"), std::string::npos) << ls.out;

    ProgramRun json = Mailbox({"ls", "--system-folder", root.path(), "--user", user, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    ProgramRun parsed = clitest::RunPython(kListScript, json.out);
    ASSERT_EQ(parsed.status, 0) << parsed.err << json.out;
    std::string mode = std::to_string(GetParam());
    // Sizes: the letter and the attachment records.
    const size_t letter = Czech(0, 0).letter.size();
    // Sizes traced: the letter has 32 bytes in code page 852, one for each character. The second
    // message adds the 8-byte picture and gives 40, the first adds 8 and 12 and gives 52, and the
    // oldest is its one-byte letter alone.
    EXPECT_EQ(parsed.out,
              "user 3\n"
              "00000102 2026-03-02T09:30:00 petr@example.net second 1 " + std::to_string(letter + 8) + " L " + mode + "\n"
              "00000101 2026-03-01T10:00:00 petr@example.net Příliš žluťoučký kůň 2 " + std::to_string(letter + 8 + 12) +
                  " L " + mode + "\n"
              "00000100 2025-12-31T23:58:00 old@example.org oldest 0 1 L " + mode + "\n");

    ProgramRun box = Mailbox({"ls", "--system-folder", root.path(), "--unsorted", "--json"});
    ASSERT_EQ(box.status, 0) << box.err;
    parsed = clitest::RunPython(kListScript, box.out);
    EXPECT_EQ(parsed.out, "unsorted 1\n00000200 2026-01-01T00:00:00 petr@example.net Příliš žluťoučký kůň 2 " +
                              std::to_string(letter + 8 + 12) + " L " + mode + "\n")
        << parsed.err;

    // An empty queue lists nothing; a damaged header record is listed as such.
    ASSERT_EQ(plat::MakeFolders(Outgoing().c_str()), 0);
    // The folder had to be made first: a box whose folder is missing is refused with 66, while an
    // empty one is a success.
    ProgramRun empty = Mailbox({"ls", "--system-folder", root.path(), "--outgoing", "--json"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(clitest::RunPython(kListScript, empty.out).out, "outgoing 0\n");
    // The queue's second folder is listed with it; its messages are named
    // by the folder.
    TestMessage second = Czech(0x300, Packed(2026, 4, 1, 12, 0));
    // A route other than the default, so that the value "show" prints is known to come from this
    // record.
    second.route = 'D';
    Write(Outgoing() + "internet.d/", 0, second);
    ProgramRun queue = Mailbox({"ls", "--system-folder", root.path(), "--outgoing", "--json"});
    EXPECT_NE(clitest::RunPython(kListScript, queue.out).out.find("internet.d/00000300 2026-04-01T12:00:00"),
              std::string::npos)
        << queue.out;
    // The name is passed back just as the listing gave it, folder included, although a slash is
    // refused in other names such as "../00000010".
    ProgramRun shown = Mailbox({"show", "internet.d/00000300", "--system-folder", root.path(), "--outgoing"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("route          D"), std::string::npos) << shown.out;
    // So are the folders of set-aside and sent messages.
    Write(root / "gate/vystupni/odstaven/", 0, Czech(0x301, Packed(2026, 4, 1, 13, 0)));
    ProgramRun aside = Mailbox({"ls", "--system-folder", root.path(), "--set-aside", "--json"});
    // The first 41 characters are the heading line with its line end (12), the name and a space
    // (9) and the date and a space (20); the rest of the line is not compared.
    EXPECT_EQ(clitest::RunPython(kListScript, aside.out).out.substr(0, 41), "set-aside 1\n00000301 2026-04-01T13:00:00 ")
        << aside.out << aside.err;
    // A mailbox name lies in the mailbox folder; its keys come from the
    // name read as hexadecimal digits, as delivery derives them.
    Write(root / "boxes/SPRODEJ/", static_cast<int32_t>(rz::HexValue("SPRODEJ")), Czech(0x400, Packed(2026, 4, 2, 0, 0)));
    // Leading zeros may be left out: "400" finds 00000400.
    ProgramRun sales = Mailbox({"show", "400", "--system-folder", root.path(), "--user", "SPRODEJ"});
    EXPECT_EQ(sales.status, 0) << sales.err;
    EXPECT_NE(sales.out.find("úpěl ďábelské ódy."), std::string::npos) << sales.out;
    // A hundred bytes that form no header record. This comes last because from here on each
    // listing of this box returns 1; the good messages are still expected to be listed with it.
    rztest::WriteFileBytes(UserBox() + "00000abc.zas", std::string(100, 'z'));
    ProgramRun damaged = Mailbox({"ls", "--system-folder", root.path(), "--user", user, "--json"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(clitest::RunPython(kListScript, damaged.out).out.find("00000abc damaged"), std::string::npos)
        << damaged.out;
}

// The letter is printed with repr so that its CR LF pairs show as text and can be compared, and
// absent values appear as None. Both the size from the record and the length of the file are
// printed for each attachment, so a difference between them would show.
const char kShowScript[] = R"(
import json, sys
sys.stdout.reconfigure(encoding="utf-8")
raw = sys.stdin.buffer.read()
assert all(b < 128 for b in raw), "not ASCII"
d = json.loads(raw)
h = d["header"]
print(h["subject"], h["route"], h["sender"], h["attachments"], h["cipher_mode"], h["date"])
for a in d["addresses"]:
    print(a["type"], a["flags"], a["kinds"], a["address"], a["full_text"])
print(repr(d["letter"]), d["letter_length"])
for a in d["attachments"]:
    print(a["number"], a["file"], a["short_name"], a["long_name"], a["size"], a["file_length"])
for p in d["parts"]:
    print(p["depth"], p["type"], p["kind"], p["attachment"], p["charset"], p["file_name"])
print(d["problems"])
)";

TEST_P(MailboxTest, ShowsEveryPartOfAMessage) {
    Write(UserBox(), 0x2A, Czech(0xabc1, Packed(2026, 5, 6, 7, 8)));
    // The file is 0000abc1, but upper-case digits are accepted; the text form below uses the short
    // "abc1".
    ProgramRun json = Mailbox({"show", "0000ABC1", "--system-folder", root.path(), "--user", user, "--json"});
    ASSERT_EQ(json.status, 0) << json.err << json.out;
    ProgramRun parsed = clitest::RunPython(kShowScript, json.out);
    ASSERT_EQ(parsed.status, 0) << parsed.err << json.out;
    // The expected text follows the script's order: header, addresses, letter, attachments, parts,
    // problems. The empty list at the end matters too: an intact message must report no problem at
    // all.
    EXPECT_EQ(parsed.out,
              "Příliš žluťoučký kůň L petr@example.net 2 " + std::to_string(GetParam()) +
                  " 2026-05-06T07:08:00\n"
                  "3 0 to jan@example.cz Jan Novák <jan@example.cz>\n"
                  "3 6 not for this copy, cc eva@example.cz eva@example.cz\n"
                  "3 1 originator petr@example.net Petr Dvořák <petr@example.net>\n"
                  "'Dobrý den,\\r\\núpěl ďábelské ódy.\\r\\n' " + std::to_string(Czech(0, 0).letter.size()) + "\n"
                  "0 !!! FOTO.JPE foto.jpeg 8 8\n"
                  "1 !!# ZPRAVA~1.TXT zpráva č. 1.txt 12 12\n"
                  "0 multipart/mixed container None None None\n"
                  "1 text/plain letter None utf-8 None\n"
                  "1 image/jpeg attachment 0 None foto.jpeg\n"
                  "[]\n");

    // The text form: the letter as UTF-8 lines, the names and the tree.
    ProgramRun text = Mailbox({"show", "abc1", "--system-folder", root.path(), "--user", user});
    ASSERT_EQ(text.status, 0) << text.err;
    // In the text form the CR LF pairs of the letter have become plain line feeds, unlike in the
    // JSON form.
    for (const char* part : {"Dobrý den,\núpěl ďábelské ódy.\n", "[originator]", "Petr Dvořák",
                             "zpráva č. 1.txt", "    image/jpeg  attachment 0  name=foto.jpeg", "double DES"}) {
        // The cipher's name is expected in mode 3 only. The contents are compared with strcmp,
        // because two equal literals need not have the same address.
        if (std::strcmp(part, "double DES") == 0 && GetParam() != 3) continue;
        EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
    }
}

TEST_P(MailboxTest, ShowMakesControlCharactersHarmless) {
    TestMessage m = Czech(0x77, Packed(2026, 1, 2, 3, 4));
    // An escape sequence that would set a terminal's title, ended by a bell character. Each of the
    // two control characters becomes one "?", so the text turns into "a?]0;owned?z" and its
    // printable part stays readable.
    m.subject = "a\x1b]0;owned\x07z";
    m.letter = "line\x1b[2Jend\r\n";
    m.tree = false;
    Write(UserBox(), 0x2A, m);
    ProgramRun text = Mailbox({"show", "77", "--system-folder", root.path(), "--user", user});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.out.find('\x07'), std::string::npos);
    EXPECT_NE(text.out.find("a?]0;owned?z"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("line?[2Jend"), std::string::npos) << text.out;
    // The listing prints the same subject through another command, so it has to replace the
    // characters as well.
    ProgramRun ls = Mailbox({"ls", "--system-folder", root.path(), "--user", user});
    EXPECT_EQ(ls.out.find('\x1b'), std::string::npos);
}

TEST_P(MailboxTest, ExtractWritesPlainNamesInsideTheFolderOnly) {
    TempDir out;
    TestMessage m = Czech(0x55, Packed(2026, 2, 3, 4, 5));
    // A single folder part is allowed: the backslash becomes "-" and the file is written as
    // CAST.1-DOPIS.TXT. The next three names climb out of the folder or start at the root and are
    // refused.
    m.attachments.push_back({"DOPIS.TXT", "CAST.1\\DOPIS.TXT", "nested letter"});
    m.attachments.push_back({"EVIL.TXT", "..\\..\\evil.txt", "escape"});
    m.attachments.push_back({"EVIL2.TXT", "../evil2.txt", "escape"});
    m.attachments.push_back({"X", "/tmp/evil3", "escape"});
    // The same long name as the first attachment, to show that a repeated name does not overwrite
    // the earlier file.
    m.attachments.push_back({"FOTO.JPE", "foto.jpeg", "second foto"});
    m.attachments.push_back({"BEL.TXT", "bell\x07.txt", "escape"});
    Write(Outgoing(), 0, m);
    // The folder "x" does not exist yet; the command has to create it.
    ProgramRun run = Mailbox({"extract", "00000055", "--system-folder", root.path(), "--outgoing", "--out",
                              out / "x"});
    // Refused names make the status 1, yet the remaining files are still written.
    EXPECT_EQ(run.status, 1) << run.err;
    // The letter is converted to UTF-8 but keeps its CR LF line ends, unlike in the text form of
    // "show".
    EXPECT_EQ(rztest::ReadFileBytes(out / "x/letter.txt"), "Dobrý den,\r\núpěl ďábelské ódy.\r\n");
    EXPECT_EQ(rztest::ReadFileBytes(out / "x/foto.jpeg"), std::string("\xFF\xD8\xFF\x00jpeg", 8));
    EXPECT_EQ(rztest::ReadFileBytes(out / "x/zpráva č. 1.txt"), "plain bytes\n");
    EXPECT_EQ(rztest::ReadFileBytes(out / "x/CAST.1-DOPIS.TXT"), "nested letter");
    // The number goes before the extension, so the second picture keeps its file type; the first
    // one, checked above, keeps its own bytes.
    EXPECT_EQ(rztest::ReadFileBytes(out / "x/foto~2.jpeg"), "second foto");
    // The message quotes the refused name, with the bell character shown as "?", so the error
    // output carries no control character either.
    for (const char* refused : {"..\\..\\evil.txt", "../evil2.txt", "/tmp/evil3", "bell?.txt"})
        EXPECT_NE(run.err.find(std::string("refusing the stored name \"") + refused), std::string::npos)
            << refused << "\n" << run.err;
    EXPECT_FALSE(rztest::PathExists(out / "evil.txt"));
    // From the folder "x" the name "../evil2.txt" leads exactly here.
    EXPECT_FALSE(rztest::PathExists(out / "evil2.txt"));
    EXPECT_FALSE(rztest::PathExists(root / "evil.txt"));
    EXPECT_FALSE(rztest::PathExists("/tmp/evil3"));
    // Of eight attachments four are refused and four written; with the letter that makes five.
    // Counting the folder also catches a file written under a changed name, which the checks above
    // would miss.
    int files = 0;
    plat::FindData d;
    // FindFirst already delivers an entry, so counting comes before the first FindNext. A negative
    // handle means nothing was found and must not be closed.
    intptr_t h = plat::FindFirst((out / "x/*").c_str(), &d);
    if (h >= 0) {
        do ++files;
        while (plat::FindNext(h, &d) == 0);
        plat::FindClose(h);
    }
    EXPECT_EQ(files, 5);

    // The letter as stored.
    ProgramRun raw = Mailbox({"extract", "55", "--system-folder", root.path(), "--outgoing", "--out", out / "y",
                              "--store-charset"});
    // With --store-charset the letter keeps its stored code page 852 bytes.
    EXPECT_EQ(rztest::ReadFileBytes(out / "y/letter.txt"), Cp852("Dobrý den,\r\núpěl ďábelské ódy.\r\n"));
}

// Damaged or forged files beside a good header record: every one is
// reported, the rest is still shown and extracted, nothing crashes.
TEST_P(MailboxTest, DamagedFilesAreReportedNotFatal) {
    TestMessage m = Czech(0x66, Packed(2026, 2, 3, 4, 5));
    Write(UserBox(), 0x2A, m);
    std::string base = UserBox() + "00000066.";
    // An attachment list cut inside its second record, an address file of
    // noise after its signature, a structure file of noise, a missing
    // attachment file.
    std::string sou = rztest::ReadFileBytes(base + "sou");
    // In mode 0 the cut leaves the first record of 89 bytes and 40 bytes of the second. In mode 3
    // it falls on a multiple of the eight-byte DES block: 112 bytes, which is one record and 23
    // bytes more, so the file still consists of whole blocks.
    rztest::WriteFileBytes(base + "sou", sou.substr(0, GetParam() == 0 ? 89 + 40 : 8 * 14));
    rztest::WriteFileBytes(base + "mst", std::string(300, '\x5a'));
    std::string adr = rztest::ReadFileBytes(base + "adr");
    std::string noise;
    // Computed noise instead of random bytes, so a failure can be repeated.
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>(i * 131 + 7);
    // The first eight bytes stay as they were, so the file is not turned away at its signature and
    // the entries behind it have to be read.
    rztest::WriteFileBytes(base + "adr", adr.substr(0, 8) + noise);
    // "!!!" is the content file of attachment 0, whose record survives the cut; the record now
    // points at nothing and is reported as missing.
    plat::Remove((base + "!!!").c_str());
    for (bool json : {false, true}) {
        std::vector<std::string> args = {"show", "66", "--system-folder", root.path(), "--user", user};
        if (json) args.push_back("--json");
        ProgramRun run = Mailbox(args);
        EXPECT_EQ(run.status, 1) << run.err << run.out;
        EXPECT_NE(run.out.find("structure file is damaged"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("is missing"), std::string::npos) << run.out;
        if (json) {
            // Damaged content must not spoil the JSON: json.load raises on a syntax error, which
            // gives Python a status other than 0.
            EXPECT_EQ(clitest::RunPython("import json, sys\njson.load(sys.stdin)\n", run.out).status, 0);
        }
    }
    TempDir out;
    ProgramRun extract = Mailbox({"extract", "66", "--system-folder", root.path(), "--user", user, "--out", out.path()});
    EXPECT_EQ(extract.status, 1) << extract.err;
    // The letter depends on none of the damaged files, so it has to come out complete.
    EXPECT_EQ(rztest::ReadFileBytes(out / "letter.txt"), "Dobrý den,\r\núpěl ďábelské ódy.\r\n");
}

// An empty header record is what a program that writes the record last
// leaves while it writes (or when it died): not a message, so not listed;
// a record cut short is a damaged message and still shown as one.
TEST_P(MailboxTest, AnEmptyHeaderRecordIsNotListed) {
    Write(UserBox(), 0x2A, Czech(0x31, Packed(2026, 2, 3, 4, 5)));
    rztest::WriteFileBytes(UserBox() + "00000032.zas", "");
    // A letter beside the empty header shows that the header alone decides whether a message is
    // listed.
    rztest::WriteFileBytes(UserBox() + "00000032.dop", "a letter being written");
    for (bool json : {false, true}) {
        std::vector<std::string> args = {"ls", "--system-folder", root.path(), "--user", user};
        if (json) args.push_back("--json");
        ProgramRun ls = Mailbox(args);
        // The unfinished message is not an error either: the status stays 0.
        EXPECT_EQ(ls.status, 0) << ls.err << ls.out;
        EXPECT_NE(ls.out.find("00000031"), std::string::npos) << ls.out;
        EXPECT_EQ(ls.out.find("00000032"), std::string::npos) << ls.out;
    }
    // The same name now has a header with content that is no record, so it changes from left out
    // to listed as unreadable, and the status to 1.
    rztest::WriteFileBytes(UserBox() + "00000032.zas", std::string(100, 'x'));
    ProgramRun ls = Mailbox({"ls", "--system-folder", root.path(), "--user", user});
    EXPECT_EQ(ls.status, 1) << ls.err << ls.out;
    EXPECT_NE(ls.out.find("00000032  (the header record cannot be read)"), std::string::npos) << ls.out;
}

TEST_P(MailboxTest, RefusesWhatItCannotFind) {
    Write(UserBox(), 0x2A, Czech(0x10, Packed(2026, 2, 3, 4, 5)));
    struct Case {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"ls", "--system-folder", root.path()}, 64},                                   // no box
        {{"ls", "--system-folder", root.path(), "--user", user, "--unsorted"}, 64},     // two boxes
        {{"ls", "--user", user}, 64},                                                   // no system folder
        {{"show", "--system-folder", root.path(), "--user", user}, 64},                 // no name
        {{"show", "xyz", "--system-folder", root.path(), "--user", user}, 64},          // not a name
        {{"show", "../00000010", "--system-folder", root.path(), "--user", user}, 64},  // not a name
        {{"ls", "--system-folder", root.path(), "--user", "../x"}, 64},                 // not a user key
        {{"extract", "10", "--system-folder", root.path(), "--user", user}, 64},        // no --out
        {{"show", "11", "--system-folder", root.path(), "--user", user}, 66},           // no such message
        {{"ls", "--system-folder", root.path(), "--user", "NOBODY"}, 66},               // no box folder
        {{"ls", "--system-folder", root / "none/", "--user", user}, 66},                // no post office
        {{"show", "10", "--system-folder", root.path(), "--user", user}, 0},
    };
    for (const auto& c : cases) {
        ProgramRun run = Mailbox(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[0] << " " << c.arguments.back() << "\n" << run.err;
    }
}

// A message that the gateway itself delivered: Python's email package
// writes it into the user's incoming queue, "rivezode process" stores it,
// and the mailbox command reads what the delivery wrote with its keys.
TEST_P(MailboxTest, ReadsWhatTheDeliveryWrote) {
    std::string error, key;
    rz::BoxOptions jan;
    jan.internetNames = {"jan@example.cz"};
    jan.writeLocalConfig = jan.pop3Allowed = true;
    ASSERT_EQ(rz::AddUser(root.path().c_str(), "JAN", 0, jan, &key, &error), 0) << error;
    // The incoming queue and the stored messages share this folder: the delivery reads its input
    // here, and "ls" later finds the result here.
    std::string queue = root / "po/JAN/";
    // Writes a pair of files with one number, the message and the file that names the recipient.
    // Python makes line feeds, so they are replaced by CR LF. The picture is 256 byte values
    // repeated 40 times, 10240 bytes. The queue path is placed inside a quoted Python string, so
    // it must not contain a quote.
    ProgramRun made = clitest::RunPython(
        "from email.message import EmailMessage\n"
        "m = EmailMessage()\n"
        "m['From'] = 'Petr Dvořák <petr@example.net>'\n"
        "m['To'] = 'jan@example.cz'\n"
        "m['Subject'] = 'Zkouška příloh'\n"
        "m['Date'] = 'Tue, 01 Dec 2026 10:20:30 +0100'\n"
        "m.set_content('Dobrý den,\\nposílám fotku.\\n', charset='iso-8859-2')\n"
        "m.add_attachment(bytes(range(256)) * 40, maintype='image', subtype='jpeg', filename='fotka.jpg')\n"
        "open('" + queue + "00000001.d', 'wb').write(m.as_bytes().replace(b'\\n', b'\\r\\n'))\n"
        "open('" + queue + "00000001.x', 'wb').write(b'XFILE\\r\\nP JAN jan\\r\\n')\n",
        "");
    ASSERT_EQ(made.status, 0) << made.err;
    ProgramRun process = clitest::RunProgram(RZ_CLI_BINARY, {"process", "--quiet", "--system-folder", root.path(), "--user", "JAN"});
    ASSERT_EQ(process.status, 0) << process.err;

    ProgramRun ls = Mailbox({"ls", "--system-folder", root.path(), "--user", "JAN", "--json"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    ProgramRun listed = clitest::RunPython(
        "import json, sys\n"
        "sys.stdout.reconfigure(encoding='utf-8')\n"
        "d = json.load(sys.stdin)\n"
        "for m in d['messages']:\n"
        "    print(m['name'], m['date'], m['from'], m['subject'], m['attachments'], m['route'], m['cipher_mode'])\n",
        ls.out);
    // The only line feed being the last character means exactly one line, so one message. The test
    // does not know the number the delivery chose and takes it from the first eight characters.
    ASSERT_EQ(listed.out.find('\n'), listed.out.size() - 1) << "one message: " << listed.out << listed.err;
    std::string name = listed.out.substr(0, 8);
    // The expected time is the clock time of the Date header, 10:20:30, without its offset.
    EXPECT_EQ(listed.out.substr(8), " 2026-12-01T10:20:30 petr@example.net Zkouška příloh 1 L " +
                                        std::to_string(GetParam()) + "\n");

    ProgramRun show = Mailbox({"show", name, "--system-folder", root.path(), "--user", "JAN", "--json"});
    ASSERT_EQ(show.status, 0) << show.err << show.out;
    ProgramRun shown = clitest::RunPython(
        "import json, sys\n"
        "sys.stdout.reconfigure(encoding='utf-8')\n"
        "d = json.load(sys.stdin)\n"
        "print(d['header']['user'], d['header']['route'], d['header']['source_office'])\n"
        "for a in d['addresses']:\n"
        "    print(a['kinds'], a['address'], a['full_text'])\n"
        "print(d['letter'].startswith('From: '), d['letter'].endswith('Dobrý den,\\r\\nposílám fotku.\\r\\n'))\n"
        "for a in d['attachments']:\n"
        "    print(a['short_name'], a['long_name'], a['size'], a['file_length'])\n"
        "for p in d['parts']:\n"
        "    print(p['depth'], p['type'].lower(), p['kind'], p['attachment'])\n",
        show.out);
    // The stored letter starts with a "From: " line that the delivery put before the text. The
    // Czech words come back intact although they were sent in ISO 8859-2, and the short name
    // FOTKA.JPG was made from the long one. Size and file length are both 10240.
    EXPECT_EQ(shown.out,
              "JAN L INTERNET\n"
              "to jan@example.cz jan@example.cz\n"
              "originator petr@example.net Petr Dvořák <petr@example.net>\n"
              "True True\n"
              "FOTKA.JPG fotka.jpg 10240 10240\n"
              "0 multipart/mixed container None\n"
              "1 text/plain letter None\n"
              "1 image/jpeg attachment 0\n")
        << shown.err << show.out;

    TempDir out;
    ProgramRun extract = Mailbox({"extract", name, "--system-folder", root.path(), "--user", "JAN", "--out", out.path()});
    ASSERT_EQ(extract.status, 0) << extract.err;
    std::string picture;
    // Rebuilds the 10240 bytes that Python attached. They include CR, LF, null and the values
    // above 127, so a conversion of line ends or characters on the way would change the result.
    for (int i = 0; i < 40; ++i)
        for (int b = 0; b < 256; ++b) picture += static_cast<char>(b);
    EXPECT_EQ(rztest::ReadFileBytes(out / "fotka.jpg"), picture);
}

// Every test above runs twice, once per cipher mode. The braces give the values the parameter's
// own type, uint8_t.
INSTANTIATE_TEST_SUITE_P(CipherModes, MailboxTest, ::testing::Values(uint8_t{0}, uint8_t{3}),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             // The value is promoted to int here, so the names end in "Mode0" and
                             // "Mode3" and not in an unprintable character, which a test name may
                             // not contain.
                             return "Mode" + std::to_string(info.param);
                         });

}  // namespace
