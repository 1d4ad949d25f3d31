// Box files: naming, key line, entries, reading and rewriting; the identity
// read from a message head (Message-ID or the header CRC, checked against
// zlib's CRC-32).
#include "pop3/box_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "platform/clock.h"
#include "pop3/message_identity.h"
#include "pop3_helpers.h"
#include "support/temp_dir.h"

namespace rztest {
namespace {

// Exercises box file naming, lookup, appending and rewriting in a real temporary folder and
// compares the resulting files byte for byte. The fixture points the global queue folder there and
// freezes the clock, so names and arrival fields come out as fixed text. A null name has a file
// found or created; the returned name can be handed to later calls and is freed by the test. The
// last test writes message heads to disk and checks what is extracted from them, with zlib
// supplying the expected CRC.
constexpr time_t kArrival = 0x386E3D00;

class BoxFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::snprintf(rz::CurrentCall()->queueFolder, sizeof rz::CurrentCall()->queueFolder, "%s", dir_.path().c_str());
        plat::SetClockForTest(kArrival);
    }
    void TearDown() override {
        plat::SetClockForTest(0);
        rz::CurrentCall()->queueFolder[0] = 0;
    }
    std::string Take(char* text) {
        std::string s = text ? text : "(null)";
        if (text) rz::TrackedFree(text);
        return s;
    }
    TempDir dir_;
};

// The key is the server name in upper case, '&', and the user name unchanged. A port stays in the
// key, so ports 995 and 110 of one server give separate accounts.
TEST(BoxAccountKey, TheSchemeOfTheServerNameIsNotPartOfTheAccount) {
    struct Case {
        const char* server;
        const char* key;
    } cases[] = {
        {"mail.example.net", "MAIL.EXAMPLE.NET&Jan.Novak"},
        {"tls://mail.example.net", "MAIL.EXAMPLE.NET&Jan.Novak"},
        {"starttls://Mail.Example.NET", "MAIL.EXAMPLE.NET&Jan.Novak"},
        {"tls://mail.example.net:995", "MAIL.EXAMPLE.NET:995&Jan.Novak"},
        {"mail.example.net:110", "MAIL.EXAMPLE.NET:110&Jan.Novak"},
    };
    for (const Case& c : cases) {
        char* key = rz::BoxAccountKey("Jan.Novak", c.server);
        ASSERT_NE(key, nullptr);
        EXPECT_STREQ(key, c.key) << c.server;
        rz::TrackedFree(key);
    }
}

// A name is the first four characters of the user, four hex digits from the clock, and .pmx.
// Novakova shortens to the same Nova as Novak, so its digits move on from 3d00 to 3d01.
TEST_F(BoxFileTest, NewFileIsNamedByUserAndClockAndHoldsTheKey) {
    char* name = nullptr;
    ASSERT_EQ(rz::GetNewPOP3BoxFile(&name, "Novak", "Mail.Example.org"), 0);
    EXPECT_EQ(std::string(name), dir_ / "Nova3d00.pmx");
    EXPECT_EQ(ReadFileBytes(name), "MAIL.EXAMPLE.ORG&Novak\r\n");
    rz::TrackedFree(name);
    // The next new file of the same prefix takes the next number.
    name = nullptr;
    ASSERT_EQ(rz::GetNewPOP3BoxFile(&name, "Novakova", "mail.example.org"), 0);
    EXPECT_EQ(Take(name), dir_ / "Nova3d01.pmx");
    name = nullptr;
    ASSERT_EQ(rz::GetNewPOP3BoxFile(&name, "Jo", "x"), 0);
    EXPECT_EQ(Take(name), dir_ / "Jo3d00.pmx");

    // Only the key line tells the two accounts of one prefix apart.
    name = nullptr;
    ASSERT_EQ(rz::GetPOP3BoxFileName(&name, "Novakova", "MAIL.example.ORG"), 0);
    EXPECT_EQ(Take(name), dir_ / "Nova3d01.pmx");
    name = nullptr;
    ASSERT_EQ(rz::GetPOP3BoxFileName(&name, "Novak", "mail.example.org"), 0);
    EXPECT_EQ(Take(name), dir_ / "Nova3d00.pmx");
    name = nullptr;
    EXPECT_EQ(rz::GetPOP3BoxFileName(&name, "novak", "mail.example.org"), 1);  // user case counts
    EXPECT_EQ(name, nullptr);
}

TEST_F(BoxFileTest, UserNamesCannotLeaveTheQueueFolder) {
    // Separators and control characters are replaced; dots are kept, since a
    // name without a separator stays in the folder.
    struct Case {
        const char* user;
        const char* prefix;
    } cases[] = {{"../x", ".._x"}, {"a/b/c", "a_b_"}, {"..\\..", ".._."}, {".", "."},  {"..", ".."},
                 {"Novak", "Nova"}, {"j.doe", "j.do"}, {"a\x01\tb", "a__b"}, {"x\x7f", "x_"}, {"", ""}};
    for (const Case& c : cases) {
        // Room for four characters and the terminator: "a/b/c" comes out as "a_b_", with both
        // separators replaced and the fifth character cut.
        char prefix[5];
        rz::BoxFilePrefix(c.user, prefix);
        EXPECT_STREQ(prefix, c.prefix) << c.user;
    }
    char* name = nullptr;
    ASSERT_EQ(rz::AppendPOP3BoxLine(&name, "../x", "server", "0000386E3D000000<a@b>"), 0);
    EXPECT_EQ(std::filesystem::path(name).parent_path().string() + "/", dir_.path());
    // The key line keeps the user name as given.
    EXPECT_EQ(ReadFileBytes(name), "SERVER&../x\r\n0000386E3D000000<a@b>\r\n");
    rz::TrackedFree(name);
    // The folder path ends in a slash, so adding ".." names the parent, where the prefix of "../x"
    // would have put the file without the replacement.
    EXPECT_EQ(FilesEnding(dir_.path() + "..", ".pmx").size(), 0u);
}

// Box files made when dots still became '_' keep serving their account: the
// file is renamed to the current prefix with its digits, or used where it is
// when that name is taken.  A file of another account with that old prefix
// is left alone.
TEST_F(BoxFileTest, ABoxFileUnderTheOldDotlessPrefixIsTakenOver) {
    // Both files match the old prefix j_do, so the name alone cannot choose between them; the key
    // line picks the first for j.doe.
    WriteFileBytes(dir_ / "j_do1234.pmx", "SERVER&j.doe\r\n0000386E3D000000<a@b>\r\n");
    WriteFileBytes(dir_ / "j_do5678.pmx", "SERVER&j_doe\r\n0000386E3D000000<c@d>\r\n");
    char* name = nullptr;
    ASSERT_EQ(rz::GetPOP3BoxFileName(&name, "j.doe", "server"), 0);
    EXPECT_EQ(Take(name), dir_ / "j.do1234.pmx");
    EXPECT_EQ(ReadFileBytes(dir_ / "j.do1234.pmx"), "SERVER&j.doe\r\n0000386E3D000000<a@b>\r\n");
    EXPECT_FALSE(PathExists(dir_ / "j_do1234.pmx"));
    EXPECT_TRUE(PathExists(dir_ / "j_do5678.pmx"));
    // Found under the new name from now on.
    name = nullptr;
    ASSERT_EQ(rz::GetPOP3BoxFileName(&name, "j.doe", "server"), 0);
    EXPECT_EQ(Take(name), dir_ / "j.do1234.pmx");
    name = nullptr;
    ASSERT_EQ(rz::GetPOP3BoxFileName(&name, "j_doe", "server"), 0);
    EXPECT_EQ(Take(name), dir_ / "j_do5678.pmx");

    // The new name is taken by another account: the old file stays and serves.
    WriteFileBytes(dir_ / "a_b_0001.pmx", "SERVER&a.b.c\r\n");
    // This is the exact name the rename would produce for a.b.c: prefix "a.b." plus the digits
    // 0001. Renaming over it would destroy the other account's file.
    WriteFileBytes(dir_ / "a.b.0001.pmx", "SERVER&a.b.z\r\n");
    name = nullptr;
    ASSERT_EQ(rz::GetPOP3BoxFileName(&name, "a.b.c", "server"), 0);
    EXPECT_EQ(Take(name), dir_ / "a_b_0001.pmx");
    EXPECT_EQ(ReadFileBytes(dir_ / "a.b.0001.pmx"), "SERVER&a.b.z\r\n");
}

// The queue folder also holds the user's stored letters, so the box file is
// looked up through the account's note (".pmn", named by the MD5 of the
// key) rather than by listing the folder.  The note is trusted only for a
// file of the prefix's "*.pmx" that holds the key; any other note leads to
// the listing, and the file found there is noted anew.
TEST_F(BoxFileTest, TheBoxFileIsFoundThroughItsNoteAndAWrongNoteByTheListing) {
    char* name = nullptr;
    ASSERT_EQ(rz::GetNewPOP3BoxFile(&name, "Novak", "server"), 0);
    EXPECT_EQ(Take(name), dir_ / "Nova3d00.pmx");
    std::vector<std::string> notes = FilesEnding(dir_.path(), ".pmn");
    ASSERT_EQ(notes.size(), 1u);
    const std::string note = dir_ / notes[0];
    EXPECT_EQ(note, dir_ / "Nova38c7a97494f0f12d.pmn");  // MD5("SERVER&Novak")
    EXPECT_EQ(ReadFileBytes(note), "Nova3d00.pmx\r\n");

    // Two files with the account's key: the note says which one is the box.
    WriteFileBytes(dir_ / "Nova0001.pmx", "SERVER&Novak\r\n");
    for (const char* noted : {"Nova0001.pmx", "Nova3d00.pmx"}) {
        WriteFileBytes(note, std::string(noted) + "\r\n");
        name = nullptr;
        ASSERT_EQ(rz::GetPOP3BoxFileName(&name, "Novak", "server"), 0);
        EXPECT_EQ(Take(name), dir_ / noted);
    }
    std::filesystem::remove(dir_ / "Nova0001.pmx");

    // Notes that cannot be trusted: the listing finds the box and notes it.
    WriteFileBytes(dir_ / "Nova0002.pmx", "SERVER&Novakova\r\n");
    WriteFileBytes(dir_ / "Nova0003.txt", "SERVER&Novak\r\n");
    const char* wrong[] = {
        "",                            // empty
        "Nova3d00.pmx",                // cut short before its line end
        "Nova3d00.pmx\r\nNova3d00.pmx\r\n",  // more than a name
        "Nova0002.pmx\r\n",            // another account's box of the prefix
        "Nova0003.txt\r\n",            // the key, but not a box file's name
        "Nova9999.pmx\r\n",            // gone
        "../Nova3d00.pmx\r\n",         // outside the folder
    };
    for (const char* text : wrong) {
        WriteFileBytes(note, text);
        name = nullptr;
        ASSERT_EQ(rz::GetPOP3BoxFileName(&name, "Novak", "server"), 0) << text;
        EXPECT_EQ(Take(name), dir_ / "Nova3d00.pmx") << text;
        EXPECT_EQ(ReadFileBytes(note), "Nova3d00.pmx\r\n") << text;
    }
    // The other account of the prefix gets a note of its own.
    name = nullptr;
    ASSERT_EQ(rz::GetPOP3BoxFileName(&name, "Novakova", "server"), 0);
    EXPECT_EQ(Take(name), dir_ / "Nova0002.pmx");
    EXPECT_EQ(FilesEnding(dir_.path(), ".pmn").size(), 2u);

    // A box file removed by hand: the note leads nowhere and none is found.
    std::filesystem::remove(dir_ / "Nova3d00.pmx");
    name = nullptr;
    EXPECT_EQ(rz::GetPOP3BoxFileName(&name, "Novak", "server"), 1);
    EXPECT_EQ(name, nullptr);
}

// An entry is appended as one line with one write; a UIDL that breaks the
// unique-id rule is recorded as none, and nothing can split an entry.
TEST_F(BoxFileTest, EntriesAreWholeLinesWithoutControlBytes) {
    struct Case {
        const char* name;
        std::string uidl;
        std::string entry;
    } cases[] = {
        {"valid", "Ab-9!~", "0000386E3D000006Ab-9!~<a@b>"},
        {"seventy", std::string(70, 'u'), "0000386E3D000046" + std::string(70, 'u') + "<a@b>"},
        {"seventy-one", std::string(71, 'u'), "0000386E3D000000<a@b>"},
        {"bare CR", "ab\rcd", "0000386E3D000000<a@b>"},
        {"blank", "ab cd", "0000386E3D000000<a@b>"},
        {"control", "ab\x01", "0000386E3D000000<a@b>"},
        {"eight bit", "ab\xe9", "0000386E3D000000<a@b>"},
    };
    for (const Case& c : cases) {
        // An entry is four hex digits of flags, eight of arrival, four of UIDL length, then the
        // UIDL and the identity. Ab-9!~ has six characters, hence 0006, and seventy give 0046.
        // Seventy-one exceed the limit, so the length is 0000 and no UIDL follows.
        char* line = rz::MakeBoxEntry(0, static_cast<uint32_t>(kArrival), c.uidl.c_str(), "<a@b>");
        EXPECT_EQ(Take(line), c.entry) << c.name;
    }
    // CR and LF in the identity become one blank apiece, so two blanks stand between a and b. A
    // null UIDL gives the same zero length as a rejected one.
    EXPECT_EQ(Take(rz::MakeBoxEntry(0, 1, nullptr, "<a\r\nb>")), "0000000000010000<a  b>");

    char* name = nullptr;
    ASSERT_EQ(rz::AppendPOP3BoxLine(&name, "u", "s", "0000386E3D000000<a@b>"), 0);
    // Unlike MakeBoxEntry, which replaces line breaks, the append refuses a line containing one,
    // and an empty line too. Both give 2 and leave the file as it was.
    EXPECT_EQ(rz::AppendPOP3BoxLine(&name, "u", "s", "0000386E3D000000<a\n0000@b>"), 2);
    EXPECT_EQ(rz::AppendPOP3BoxLine(&name, "u", "s", ""), 2);
    EXPECT_EQ(ReadFileBytes(name), "S&u\r\n0000386E3D000000<a@b>\r\n");
    rz::TrackedFree(name);
}

TEST_F(BoxFileTest, ArrivalEntriesAndTheirFields) {
    std::string message = dir_ / "m.d";
    WriteFileBytes(message, "From: a@example.org\r\nMessage-ID: <m1@example.org>\r\n\r\nbody\r\n");
    char* box = nullptr;
    ASSERT_EQ(rz::RecordPOP3MessageArrival(&box, message.c_str(), "Novak", "pop.example.org", nullptr, nullptr, 0),
              0);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(rz::RecordPOP3MessageArrival(&box, message.c_str(), "Novak", "pop.example.org", "UID-7",
                                           "<given@example.org>", 1),
              0);
    EXPECT_EQ(ReadFileBytes(box),
              "POP.EXAMPLE.ORG&Novak\r\n"
              "0000386E3D000000<m1@example.org>\r\n"
              "0001386E3D000005UID-7<given@example.org>\r\n");

    rz::PtrList* list = nullptr;
    ASSERT_EQ(rz::ReadPOP3BoxFile(box, &list), 0);
    ASSERT_EQ(rz::PtrListCount(list), 2);
    const char* second = static_cast<const char*>(rz::PtrListAt(list, 1));
    EXPECT_EQ(rz::BoxEntryFlags(second), 1);
    EXPECT_EQ(rz::BoxEntryArrival(second), static_cast<uint32_t>(kArrival));
    EXPECT_EQ(Take(rz::BoxEntryUidl(second)), "UID-7");
    EXPECT_EQ(Take(rz::BoxEntryIdentity(second)), "<given@example.org>");
    const char* first = static_cast<const char*>(rz::PtrListAt(list, 0));
    // A zero length reads back as null, not as an empty string, so callers must test the pointer.
    EXPECT_EQ(rz::BoxEntryUidl(first), nullptr);
    EXPECT_EQ(Take(rz::BoxEntryIdentity(first)), "<m1@example.org>");
    // Short and damaged lines never read past their end.
    for (const char* bad : {"", "00", "0000386E3D00", "0000386E3D00FFFFab"}) {
        // The arrival follows the four flag digits, so a line of at most four characters gives 0,
        // while "0000386E3D00" still yields its arrival without a UIDL length.
        EXPECT_EQ(rz::BoxEntryArrival(bad) == 0, std::strlen(bad) <= 4) << bad;
        char* uidl = rz::BoxEntryUidl(bad);
        char* identity = rz::BoxEntryIdentity(bad);
        ASSERT_NE(identity, nullptr);
        // FFFF announces 65535 characters where two follow. Bounding both parts together by the
        // line length catches a reader that believes the announced length.
        EXPECT_LE((uidl ? std::strlen(uidl) : 0) + std::strlen(identity), std::strlen(bad)) << bad;
        if (uidl) rz::TrackedFree(uidl);
        rz::TrackedFree(identity);
    }
    rz::PtrListDestroy(list);
    rz::TrackedFree(box);
}

TEST_F(BoxFileTest, RewriteReplacesTheFileWholeAndAFailureKeepsTheOldOne) {
    char* box = nullptr;
    ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", "0000386E3D000000<a>"), 0);
    ASSERT_EQ(rz::AppendPOP3BoxLine(&box, "jan", "srv", "0000386E3D000000<b>"), 0);
    std::string path = box;

    rz::PtrListPtr lines(rz::PtrListCreate(10, 10));
    rz::PtrListInsert(lines.get(), 0, rz::TrackedStrDup("0000386E3D000001x<b>"));
    // The list holds entries without the key line; the writer puts SRV&jan in front. The <a> entry
    // disappears because the list replaces the content and is not merged into it.
    ASSERT_EQ(rz::WritePMXList(&box, "jan", "srv", lines.get()), 0);
    EXPECT_EQ(std::string(box), path);
    EXPECT_EQ(ReadFileBytes(path), "SRV&jan\r\n0000386E3D000001x<b>\r\n");
    EXPECT_EQ(FilesEnding(dir_.path(), ".pmc").size(), 0u);

    // The temporary copy cannot be made: the box file stays as it was.
    std::string temporary = path.substr(0, path.size() - 1) + "c";
    std::filesystem::create_directory(temporary);
    rz::PtrListInsert(lines.get(), 1, rz::TrackedStrDup("0000386E3D000000<c>"));
    EXPECT_NE(rz::WritePMXList(&box, "jan", "srv", lines.get()), 0);
    EXPECT_EQ(ReadFileBytes(path), "SRV&jan\r\n0000386E3D000001x<b>\r\n");
    rz::TrackedFree(box);

    // Without a name a fresh box file is made.
    char* fresh = nullptr;
    ASSERT_EQ(rz::WritePMXList(&fresh, "eva", "srv", lines.get()), 0);
    EXPECT_EQ(ReadFileBytes(fresh), "SRV&eva\r\n0000386E3D000001x<b>\r\n0000386E3D000000<c>\r\n");
    rz::TrackedFree(fresh);
}

// The header CRC: the reflected CRC-32 register without its final inversion,
// chained over the values; zlib's CRC-32 of the concatenation, inverted.
std::string CrcIdentity(const std::string& values) {
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(values.data()),
                                               static_cast<uInt>(values.size())));
    char text[64];
    std::snprintf(text, sizeof text, "VexMessageHeadersCrc32=%8.8X", crc ^ 0xFFFFFFFFu);
    return text;
}

// A journal line that the disk could take only in part (the file size
// limit stands in for a full disk: the write is cut short) is cut off
// again, so the next line is not read as its end: the journal then holds
// the lines before it and after it, and nothing of it.
TEST_F(BoxFileTest, AJournalLineWrittenInPartLeavesNoTrace) {
    std::string box = dir_.path() + "jan0001.pmx";
    rz::BoxJournal journal;
    journal.SetBox(box.c_str());
    ASSERT_EQ(journal.path(), dir_.path() + "jan0001.pmp");
    ASSERT_EQ(journal.Add("0000000a", "00000000000000000<a@example.org>"), 0);
    {
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(journal.path()) + 6);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
        int r = journal.Add("0000000b", "00010000000000000<b@example.org>");
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(r, 2);
    }
    ASSERT_EQ(journal.Add("0000000c", "00000000000000000<c@example.org>"), 0);
    ASSERT_EQ(journal.Commit(), 0);
    std::vector<rz::BoxJournalItem> items;
    ASSERT_EQ(rz::BoxJournal::Read(journal.path(), &items), 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].key, "0000000a");
    EXPECT_EQ(items[1].key, "0000000c");
    EXPECT_EQ(items[1].entry, "00000000000000000<c@example.org>");
    EXPECT_TRUE(items[0].committed && items[1].committed);
    EXPECT_EQ(ReadFileBytes(journal.path()).find("<b@"), std::string::npos);
    EXPECT_EQ(journal.Remove(), 0);
}

TEST_F(BoxFileTest, MessageInfoFromHeads) {
    struct Case {
        const char* name;
        std::string text;
        int result;
        std::string identity, from, subject;
        uint32_t date;
    };
    // DOS date and time: years since 1980, month and day in the upper half, hour, minute and half
    // seconds in the lower. The date gives 0x2761 and 9:05:03 gives 0x48A1, with 3 seconds stored
    // as 1. The +0100 offset is not applied.
    const uint32_t nov1 = ((1999u - 1980) * 512 + 11 * 32 + 1) << 16 | (9u * 2048 + 5 * 32 + 1);
    // The CRC takes From, To, Subject, Sender in that fixed order: one head has Sender first, yet
    // its subject is hashed first. The subject is hashed encoded but returned decoded. A missing
    // sender gives "?", a missing subject an empty string, and a Received line supplies the date
    // when there is no Date line.
    Case cases[] = {
        {"message-id", "Message-ID: <x@y>\r\nFrom: Jan <j@y>\r\nSubject: Hi\r\nDate: Mon, 1 Nov 1999 09:05:03 +0100\r\n\r\nb\r\n",
         0, "<x@y>", "Jan <j@y>", "Hi", nov1},
        {"mailbox separator", "FROM someone Mon Nov  1 09:05:03 1999\r\nmessage-id: <s@y>\r\n\r\n", 0, "<s@y>", "?", "",
         0},
        {"crc", "From: a@b\r\nTo: c@d\r\nSubject: s\r\nX-Other: ignored\r\nSender: e@f\r\n\r\n", 0,
         CrcIdentity("a@bc@dse@f"), "a@b", "s", 0},
        {"crc ignores other headers",
         "Received: from x by y; Mon, 1 Nov 1999 09:05:03 +0100\r\nFrom: a@b\r\nTo: c@d\r\nSubject: s\r\nSender: e@f\r\n\r\n",
         0, CrcIdentity("a@bc@dse@f"), "a@b", "s", nov1},
        {"sender instead of from", "Sender: e@f\r\nSubject: =?us-ascii?Q?Hello_there?=\r\n\r\n", 0,
         CrcIdentity("=?us-ascii?Q?Hello_there?=e@f"), "e@f", "Hello there",
         0},
        {"no header lines", "\r\nbody only\r\n", 5, "(null)", "(null)", "(null)", 0},
    };
    for (const Case& c : cases) {
        std::string file = dir_ / "h.txt";
        WriteFileBytes(file, c.text);
        char *from = nullptr, *subject = nullptr, *identity = nullptr;
        // Starts at 7 so that an expected 0 proves the call wrote it, even when it fails with 5.
        uint32_t date = 7;
        EXPECT_EQ(rz::GetRfc822MessageInfo(file.c_str(), &from, &subject, &date, &identity), c.result) << c.name;
        EXPECT_EQ(Take(identity), c.identity) << c.name;
        EXPECT_EQ(Take(from), c.from) << c.name;
        EXPECT_EQ(Take(subject), c.subject) << c.name;
        EXPECT_EQ(date, c.date) << c.name;
    }
    char* identity = nullptr;
    EXPECT_NE(rz::GetRfc822MessageInfo((dir_ / "missing").c_str(), nullptr, nullptr, nullptr, &identity), 0);
    EXPECT_EQ(identity, nullptr);
}

}  // namespace
}  // namespace rztest
