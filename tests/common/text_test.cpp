// Pascal strings, ASCII-only case rules, fixed-buffer editing, paths, file
// copies and packed date-times.
#include "common/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common_helpers.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

using rztest::CapturedLog;
using rztest::InTempFolder;

// Takes the length from the first byte and the characters after it, with no need for a terminating
// zero.
std::string Pascal(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::string Cwd() {
    char buf[PATH_MAX];
    EXPECT_NE(getcwd(buf, sizeof buf), nullptr);
    std::string s = buf;
    // Only the root folder already ends in a slash. The expected paths below are glued straight
    // onto this result, so it has to end in exactly one.
    if (s.back() != '/') s += '/';
    return s;
}

TEST(Pascal, ConversionsCutAt255WithOneLogLine) {
    CapturedLog log;
    // One length byte and 255 characters, the most that byte can count.
    uint8_t p[256];
    std::string text(300, 'a');
    rz::strC2Pascal(p, text.c_str());
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(Pascal(p), std::string(255, 'a'));
    ASSERT_EQ(log.lines().size(), 1u);
    // The log line carries the full length and the uncut text, so what was lost can still be read
    // there.
    EXPECT_EQ(log.lines()[0], "strC2Pascal - delka 300: " + text + "\n");

    log.clear();
    rz::strC2Pascal(p, "");
    EXPECT_EQ(p[0], 0);
    // 255 characters fit exactly and must not be logged; the cut begins at 256.
    rz::strC2Pascal(p, std::string(255, 'b').c_str());
    EXPECT_EQ(p[0], 255);
    // A limit given by the caller is no overflow, so cutting "abcdef" to 3 logs nothing. A shorter
    // text ends at its own terminator.
    rz::strC2PascalN(p, "abcdef", 3);
    EXPECT_EQ(Pascal(p), "abc");
    rz::strC2PascalN(p, "ab", 3);
    EXPECT_EQ(Pascal(p), "ab");
    EXPECT_TRUE(log.lines().empty());

    char c[300];
    rz::strC2Pascal(p, "Dopis");
    EXPECT_STREQ(rz::PascalToC(c, p), "Dopis");
    EXPECT_STREQ(rz::PascalToStatic(p), "Dopis");
    // In place: the characters move over the length byte.
    uint8_t* inPlace = reinterpret_cast<uint8_t*>(c);
    rz::strC2Pascal(inPlace, "xyz");
    // Source and target are the same buffer, so the length must be read before the first character
    // overwrites it.
    EXPECT_STREQ(rz::PascalToC(c, inPlace), "xyz");

    uint8_t copy[256];
    rz::PascalCopy(copy, p);
    EXPECT_EQ(rz::PascalEquals(copy, p), 0);
    uint8_t* dup = rz::PascalDup(p);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(Pascal(dup), "Dopis");
    // The duplicate is a tracked allocation owned by the caller, so it goes back through
    // TrackedFree and not free.
    rz::TrackedFree(dup);
}

TEST(Pascal, ComparisonsIgnoreOnlyAsciiCase) {
    uint8_t a[256], b[256];
    struct Case {
        const char* x;
        const char* y;
        // 0 means equal and 1 different, as with strcmp, so a result must not be read as a truth
        // value.
        int equals, equalsNoCase;
    } cases[] = {
        {"Novak", "Novak", 0, 0},
        {"Novak", "NOVAK", 1, 0},
        {"Novak", "Nova", 1, 1},
        {"\x8A" "ek", "\x9A" "ek", 1, 1},  // Š and š are different letters here
        {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        rz::strC2Pascal(a, c.x);
        rz::strC2Pascal(b, c.y);
        EXPECT_EQ(rz::PascalEquals(a, b), c.equals) << c.x << "|" << c.y;
        EXPECT_EQ(rz::PascalEqualsNoCase(a, b), c.equalsNoCase) << c.x << "|" << c.y;
    }
    rz::strC2Pascal(b, "Novak");
    EXPECT_EQ(rz::CompareCToPascalNoCase("NOVAK", b), 0);
    // When one text is the beginning of the other, the shorter comes first. "novaz" is decided by
    // z against k, before the length matters.
    EXPECT_EQ(rz::CompareCToPascalNoCase("Nova", b), -1);
    EXPECT_EQ(rz::CompareCToPascalNoCase("Novakova", b), 1);
    EXPECT_EQ(rz::CompareCToPascalNoCase("novaz", b), 1);
    // Bytes are compared as unsigned: 0x8A is above 'k'. Taken as signed char it would be negative
    // and the result would turn to -1.
    EXPECT_EQ(rz::CompareCToPascalNoCase("nova\x8A", b), 1);
    rz::strC2Pascal(a, "\xE8" "au");  // "čau"
    rz::UpperPascal(a);
    EXPECT_EQ(Pascal(a), "\xE8" "AU");
}

TEST(Text, CaseRulesTouchAsciiOnly) {
    // The literals are split because a hex escape swallows every hex digit after it: "\xE8esky"
    // would read the 'e' as part of the number.
    char s[] = "\xE8" "esky \x8A" "ek z\xE1" "pis";  // "česky Šek zápis"
    rz::UpperText(s);
    EXPECT_STREQ(s, "\xE8" "ESKY \x8A" "EK Z\xE1" "PIS");
    rz::LowerText(s);
    EXPECT_STREQ(s, "\xE8" "esky \x8A" "ek z\xE1" "pis");
    char t[] = "abcdef";
    // The count is in characters from the start; what lies behind it keeps its case.
    rz::UpperTextN(t, 3);
    EXPECT_STREQ(t, "ABCdef");
    EXPECT_EQ(rz::UpperChar('\xE8'), '\xE8');
    EXPECT_EQ(rz::LowerChar('Q'), 'q');

    EXPECT_EQ(rz::CompareNoCase("abc", "ABC"), 0);
    EXPECT_EQ(rz::CompareNoCase("abd", "ABC"), 1);
    EXPECT_LT(rz::CompareNoCase("ab", "ABC"), 0);
    EXPECT_NE(rz::CompareNoCase("\xE8", "\xC8"), 0);  // č and Č differ
    EXPECT_EQ(rz::CompareNoCaseN("abcX", "ABCy", 3), 0);
    EXPECT_NE(rz::CompareNoCaseN("abcX", "ABCy", 4), 0);
    // The comparison ends at the terminators, so a limit of 10 does not read past these two-letter
    // texts.
    EXPECT_EQ(rz::CompareNoCaseN("ab", "AB", 10), 0);
    // OrderNoCase is checked for exactly -1, 0 and 1, so it can serve as a sort order.
    EXPECT_EQ(rz::OrderNoCase("b", "A"), 1);
    EXPECT_EQ(rz::OrderNoCase("a", "B"), -1);
    EXPECT_EQ(rz::OrderNoCase("Ab", "aB"), 0);

    // The result is an index from 0, with -1 for not found: "Content-" takes 0 to 7, so "Type" is
    // at 8. An empty text is found at 0.
    EXPECT_EQ(rz::FindText("Content-Type: text", "Type"), 8);
    EXPECT_EQ(rz::FindText("Content-Type: text", "type"), -1);
    EXPECT_EQ(rz::FindTextNoCase("Content-Type: text", "TYPE"), 8);
    EXPECT_EQ(rz::FindTextNoCase("abc", ""), 0);
    EXPECT_EQ(rz::FindTextNoCase("abc", "abcd"), -1);
}

// In the inputs "\tab" is a tab followed by "ab". Blanks and tabs go from the ends only; the blank
// inside "ab c" stays.
TEST(Text, TrimmingAndDeleting) {
    struct Case {
        void (*trim)(char*);
        const char* in;
        const char* out;
    } cases[] = {
        {rz::TrimRight, " \tab c \t", " \tab c"}, {rz::TrimLeft, " \tab c \t", "ab c \t"},
        {rz::Trim, " \tab c \t", "ab c"},          {rz::Trim, " \t ", ""},
        {rz::Trim, "", ""},
    };
    for (const Case& c : cases) {
        // The trims edit in place, so each case is copied into a writable buffer first.
        char buf[64];
        std::strcpy(buf, c.in);
        c.trim(buf);
        EXPECT_STREQ(buf, c.out) << "[" << c.in << "]";
    }
    char s[64] = "<<a<b>>";
    // Takes the whole run at that end and nothing further in: both '>' go, while the '<' between a
    // and b survives the later trim from the left.
    rz::TrimCharRight(s, '>');
    EXPECT_STREQ(s, "<<a<b");
    rz::TrimCharLeft(s, '<');
    EXPECT_STREQ(s, "a<b");
    std::strcpy(s, "xxaxx");
    rz::TrimChar(s, 'x');
    EXPECT_STREQ(s, "a");

    std::strcpy(s, "abcdef");
    // Index first, then count: from "abcdef" the b and c go. A count past the end is cut to what
    // is there, and an index past the end changes nothing.
    rz::DeleteChars(s, 1, 2);
    EXPECT_STREQ(s, "adef");
    rz::DeleteChars(s, 2, 100);
    EXPECT_STREQ(s, "ad");
    rz::DeleteChars(s, 5, 1);
    EXPECT_STREQ(s, "ad");
    // Points at the terminating zero, two characters in, not at the last character.
    EXPECT_EQ(rz::EndOf(s), s + 2);
}

TEST(Text, InsertRefusesWhatWouldNotFitAndLogsIt) {
    CapturedLog log;
    char buf[10] = "vwxyz";
    // The size counts the terminator: 4 inserted, 5 present and 1 zero make exactly 10. One more
    // letter makes 11 and is refused.
    EXPECT_TRUE(rz::InsertStr(buf, "abcd", 10));
    EXPECT_STREQ(buf, "abcdvwxyz");
    EXPECT_TRUE(log.lines().empty());

    std::strcpy(buf, "vwxyz");
    EXPECT_FALSE(rz::InsertStr(buf, "abcde", 10));
    // A refused insert leaves the buffer whole; it is not filled as far as it would go.
    EXPECT_STREQ(buf, "vwxyz");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "InsertStr preteka: 10\nvwxyz\nabcde\n");

    log.clear();
    // Room is reckoned with the limited length, not the source's: 4 of the 8 letters fit, while 5
    // give 11 and are refused. The log still shows the whole source, followed by the limit.
    EXPECT_TRUE(rz::InsertStrn(buf, "abcdefgh", 4, 10));
    EXPECT_STREQ(buf, "abcdvwxyz");
    std::strcpy(buf, "vwxyz");
    EXPECT_FALSE(rz::InsertStrn(buf, "abcdefgh", 5, 10));
    EXPECT_STREQ(buf, "vwxyz");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "InsertStrn preteka: 10\nvwxyz\nabcdefgh\n5\n");

    char small[4] = "ab";
    EXPECT_TRUE(rz::AppendChar(small, 'c', 4));
    EXPECT_STREQ(small, "abc");
    // "abc" and its zero already fill the 4 bytes, so the next character is refused and the text
    // stays terminated.
    EXPECT_FALSE(rz::AppendChar(small, 'd', 4));
    EXPECT_STREQ(small, "abc");
}

TEST(Text, HexAndPercent) {
    // Eight digits and the terminator. HexText pads with zeros to the full width, so 0x1A2B still
    // fills all of it.
    char hex[9];
    rz::HexText(hex, 0x1A2B);
    EXPECT_STREQ(hex, "00001A2B");
    rz::HexText(hex, 0xFFFFFFFF);
    EXPECT_STREQ(hex, "FFFFFFFF");
    EXPECT_EQ(rz::HexValue(" 1a "), 26u);
    EXPECT_EQ(rz::HexValue("0000ABCD"), 0xABCDu);
    EXPECT_EQ(rz::HexValue("deadBEEF"), 0xDEADBEEFu);
    EXPECT_EQ(rz::HexValue(""), 0u);
    // Only the first 19 characters count.
    EXPECT_EQ(rz::HexValue("                  1234"), 1u);

    struct Case {
        // A whole of 0 counts as done, and more than the whole is held at 100. The large values
        // check the multiplication: 0x7FFFFFFF * 100 does not fit 32 bits, yet as half of
        // 0xFFFFFFFE it must give 50.
        uint32_t part, whole;
        int percent;
    } cases[] = {{0, 0, 100}, {5, 0, 100},           {50, 200, 25},         {300, 200, 100},
                 {0, 10, 0},  {0xFFFFFFFF, 0xFFFFFFFF, 100}, {0x7FFFFFFF, 0xFFFFFFFE, 50}};
    for (const Case& c : cases) EXPECT_EQ(rz::Percent(c.part, c.whole), c.percent) << c.part << "/" << c.whole;
}

TEST(Paths, TrailingSeparators) {
    char p[rz::kPathSize];
    std::strcpy(p, "");
    // An empty path stays empty, since adding a separator would turn "no folder" into the root.
    // Despite the name, the separator added is '/'.
    rz::AddBackslash(p);
    EXPECT_STREQ(p, "");
    std::strcpy(p, "/po/box");
    rz::AddBackslash(p);
    EXPECT_STREQ(p, "/po/box/");
    rz::AddBackslash(p);
    EXPECT_STREQ(p, "/po/box/");
    // The result tells whether a separator was there to take, so the second call answers false.
    EXPECT_TRUE(rz::RemoveBackslash(p));
    EXPECT_STREQ(p, "/po/box");
    EXPECT_FALSE(rz::RemoveBackslash(p));
    std::strcpy(p, "/");
    // "/" keeps its only character, because without it the path would no longer name the root.
    EXPECT_FALSE(rz::RemoveBackslashUnlessRoot(p));
    EXPECT_STREQ(p, "/");
    std::strcpy(p, "/po/");
    EXPECT_TRUE(rz::RemoveBackslashUnlessRoot(p));
    EXPECT_STREQ(p, "/po");

    CapturedLog log;
    std::string full(259, 'a');
    std::strcpy(p, full.c_str());
    // 259 characters and the terminator fill the buffer, so the path is left as it was and the
    // refusal is logged.
    rz::AddBackslash(p);  // would not fit the 260-byte buffer
    EXPECT_EQ(std::string(p), full);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Paths, FullPathResolvesAgainstTheCurrentFolder) {
    InTempFolder folder;
    // Read after the temporary folder is set up, so it is the same current folder that FullPath
    // will see.
    std::string cwd = Cwd();
    // The rows show the rules: both kinds of slash separate and come out as '/', doubled ones
    // collapse, '..' cannot climb above the root, and a trailing separator is kept. The named
    // folders need not exist.
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"a/../po/", cwd + "po/"},
        {"a\\..\\po\\", cwd + "po/"},
        {"./x.txt", cwd + "x.txt"},
        {"po", cwd + "po"},
        {"/a/./b/../c", "/a/c"},
        {"/a/b/..", "/a"},
        {"/a//b/", "/a/b/"},
        {"/../..", "/"},
        {"/", "/"},
        {"\\office\\kelt\\", "/office/kelt/"},
    };
    for (const Case& c : cases) {
        char out[rz::kPathSize];
        rz::FullPath(out, c.in);
        EXPECT_EQ(std::string(out), c.out) << c.in;
    }
    char inPlace[rz::kPathSize] = "/x/y/../z";
    // The result may go into the buffer that holds the input, so the path must not be read from
    // places already overwritten.
    rz::FullPath(inPlace, inPlace);
    EXPECT_STREQ(inPlace, "/x/z");
    char folderPath[rz::kPathSize];
    rz::NormalisedFolder(folderPath, "/x/./y");
    EXPECT_STREQ(folderPath, "/x/y/");

    CapturedLog log;
    std::string tooLong = "/" + std::string(300, 'q');
    // Starts as "old" so that the empty result proves the failure cleared it; a caller must not go
    // on with an earlier path.
    char out[rz::kPathSize] = "old";
    rz::FullPath(out, tooLong.c_str());
    EXPECT_STREQ(out, "");
    EXPECT_EQ(log.lines().size(), 1u);
}

// Folder and name can be joined again without adding anything: the folder keeps its own separator,
// '/' or '\', and is "./" where the path has none. FileName must agree with the name that
// SplitPath gives.
TEST(Paths, NamesAndExtensions) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        // What follows the last dot of the name, without the dot. A dot in a folder does not
        // count, so "/a.b/file" has no extension.
        const char* ext;
    } cases[] = {
        {"/po/box/0000ABCD.zas", "/po/box/", "0000ABCD.zas", "zas"},
        {"box\\kelt.emi", "box\\", "kelt.emi", "emi"},
        {"file", "./", "file", ""},
        {"/a.b/file", "/a.b/", "file", ""},
        {"/po/", "/po/", "", ""},
        {"arch.tar.gz", "./", "arch.tar.gz", "gz"},
    };
    for (const Case& c : cases) {
        char folder[rz::kPathSize], name[rz::kPathSize], ext[rz::kPathSize], file[rz::kPathSize];
        rz::SplitPath(c.path, folder, name);
        rz::FileName(file, c.path);
        rz::Extension(ext, c.path);
        EXPECT_STREQ(folder, c.folder) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(file, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
}

// The rows accept names that begin with S in either case, except where an m follows: "Sales" and
// "S" pass, "SMTP" and "Sm" do not. The C and Pascal versions must agree on each, the empty name
// included.
TEST(Paths, MailboxNames) {
    struct Case {
        const char* name;
        bool mailbox;
    } cases[] = {{"Sales", true}, {"sales", true}, {"SMTP", false}, {"Sm", false},
                 {"S", true},     {"Novak", false}, {"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(rz::IsMailboxName(c.name), c.mailbox) << c.name;
        uint8_t p[256];
        rz::strC2Pascal(p, c.name);
        EXPECT_EQ(rz::IsMailboxNamePascal(p), c.mailbox) << c.name;
    }
}

TEST(Files, TestsAndFolders) {
    InTempFolder folder;
    std::string f = folder.path() + "File.TXT";
    rztest::WriteFileBytes(f, "x");
    EXPECT_TRUE(rz::FileExists(f.c_str()));
    // Names are looked up without regard to case, so "file.txt" finds File.TXT even on a file
    // system that tells them apart.
    EXPECT_TRUE(rz::FileExists((folder.path() + "file.txt").c_str()));
    // A folder is no file here, and further down a file is no folder.
    EXPECT_FALSE(rz::FileExists(folder.path().c_str()));
    EXPECT_FALSE(rz::FileExists((folder.path() + "none").c_str()));
    EXPECT_TRUE(rz::FolderExists(folder.path().c_str()));
    EXPECT_TRUE(rz::FolderExists(folder.path().substr(0, folder.path().size() - 1).c_str()));
    EXPECT_FALSE(rz::FolderExists(f.c_str()));

    // Mixed separators, with none of the three levels there yet. The check with plain slashes
    // below shows that the backslash became a level and not a part of a name.
    std::string deep = folder.path() + "a/b\\c/";
    EXPECT_EQ(rz::MakeFolders(deep.c_str()), 0);
    EXPECT_TRUE(rz::FolderExists((folder.path() + "a/b/c").c_str()));
    EXPECT_EQ(rz::MakeFolders((folder.path() + "a/b/c").c_str()), 0);  // already there
    // A plain file stands where a folder would be needed, so the chain cannot be made and the
    // result is not 0.
    EXPECT_NE(rz::MakeFolders((f + "/sub").c_str()), 0);               // a file in the way
}

TEST(Files, CopyMoveAndLengths) {
    InTempFolder folder;
    std::string big;
    // Every thousandth byte breaks the 26-letter pattern, so that a block copied to the wrong
    // place shows up in the comparison.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26 + (i % 1000 == 0 ? 1 : 0));
    // The mixed line ends would be altered by a copy that translated text.
    big += "\r\nend\n";
    std::string src = folder.path() + "src.dat", dst = folder.path() + "dst.dat";
    rztest::WriteFileBytes(src, big);

    // The target comes first and the source second, as in strcpy; MoveFile below has the same
    // order.
    EXPECT_EQ(rz::CopyFile(dst.c_str(), src.c_str()), 0);
    EXPECT_EQ(rztest::ReadFileBytes(dst), big);
    // The codes tell the failures apart: 1 when the source cannot be opened, 2 when the target
    // cannot be created, and 4, in the next test, when the data cannot be written.
    EXPECT_EQ(rz::CopyFile(dst.c_str(), (folder.path() + "none").c_str()), 1);
    EXPECT_EQ(rz::CopyFile((folder.path() + "no/such/x").c_str(), src.c_str()), 2);
    // Onto itself: nothing is lost.
    EXPECT_EQ(rz::CopyFile(src.c_str(), (folder.path() + "./SRC.dat").c_str()), 0);
    EXPECT_EQ(rztest::ReadFileBytes(src), big);
    EXPECT_EQ(rz::MoveFile(src.c_str(), src.c_str()), 0);
    EXPECT_EQ(rztest::ReadFileBytes(src), big);

    std::string moved = folder.path() + "moved.dat";
    EXPECT_EQ(rz::MoveFile(moved.c_str(), src.c_str()), 0);
    EXPECT_FALSE(rztest::PathExists(src));
    EXPECT_EQ(rztest::ReadFileBytes(moved), big);
    EXPECT_EQ(rz::MoveFile(src.c_str(), (folder.path() + "none").c_str()), -1);

    int h = plat::Open(moved.c_str(), plat::kRdWr);
    ASSERT_GE(h, 0);
    // A position in the middle, to show that FileLength and CopyOpenFile put it back where they
    // found it. The copy must hold the whole file, not just what follows byte 1234.
    ASSERT_EQ(plat::Seek(h, 1234, SEEK_SET), 1234);
    EXPECT_EQ(rz::FileLength(h), static_cast<long>(big.size()));
    EXPECT_EQ(plat::Tell(h), 1234);
    std::string copy = folder.path() + "copy.dat";
    EXPECT_EQ(rz::CopyOpenFile(h, copy.c_str()), 0);
    EXPECT_EQ(plat::Tell(h), 1234);
    EXPECT_EQ(rztest::ReadFileBytes(copy), big);
    // Keeps the first 10 bytes and drops the rest.
    EXPECT_EQ(rz::CutFile(h, 10), 0);
    EXPECT_EQ(rz::FileLength(h), 10);
    plat::Close(h);
    EXPECT_EQ(rztest::ReadFileBytes(moved), big.substr(0, 10));
}

TEST(Files, AFailedCopyLeavesNoPartialFile) {
    InTempFolder folder;
    std::string src = folder.path() + "src.dat";
    rztest::WriteFileBytes(src, std::string(100000, 'z'));
    // /dev/full accepts the open and refuses the data.
    ASSERT_EQ(symlink("/dev/full", (folder.path() + "full").c_str()), 0);
    EXPECT_EQ(rz::CopyFile((folder.path() + "full").c_str(), src.c_str()), 4);
    // The name the copy wrote to is gone, and here that is the link, not the device behind it.
    // That is why the link is made again before the move is tried.
    EXPECT_FALSE(rztest::PathExists(folder.path() + "full"));
    ASSERT_EQ(symlink("/dev/full", (folder.path() + "full").c_str()), 0);
    EXPECT_EQ(rz::MoveFile((folder.path() + "full").c_str(), src.c_str()), -1);
    // A move that fails must keep its source, which is then the only whole copy.
    EXPECT_TRUE(rztest::PathExists(src));
}

TEST(Files, TimesAndTempFolder) {
    InTempFolder folder;
    std::string f = folder.path() + "t.txt";
    rztest::WriteFileBytes(f, "t");
    // An even second, because the packed form counts in steps of two and could not give back an
    // odd one.
    rz::BrokenDownTime when{2026, 12, 19, 13, 45, 30};
    uint32_t packed = rz::Pack(when);
    ASSERT_EQ(rz::SetFileTimes(f.c_str(), packed), 0);
    plat::FileStatus st;
    ASSERT_EQ(plat::Status(f.c_str(), &st), 0);
    // Compared in both directions, so that an error in one conversion cannot be hidden by the same
    // error in setting the time.
    EXPECT_EQ(st.modified, rz::TimeTFromPacked(packed));
    EXPECT_EQ(rz::PackedFromTimeT(st.modified), packed);

    std::string t = rz::TempFolder();
    EXPECT_EQ(t.back(), '/');
    EXPECT_TRUE(rz::FolderExists(t.c_str()));
}

TEST(Dates, PackedDateTimes) {
    rz::BrokenDownTime t{2026, 12, 19, 13, 45, 31};
    uint32_t packed = rz::Pack(t);
    // The date is the upper half: years since 1980, so 2026 is 46, then month and day. The lower
    // half holds hour, minute and half the seconds, with 31 becoming 15.
    uint32_t date = (46u << 9) | (12u << 5) | 19u, clock = (13u << 11) | (45u << 5) | 15u;
    EXPECT_EQ(packed, (date << 16) | clock);
    rz::BrokenDownTime u = rz::Unpack(packed);
    EXPECT_EQ(u.year, 2026);
    EXPECT_EQ(u.month, 12);
    EXPECT_EQ(u.day, 19);
    EXPECT_EQ(u.hour, 13);
    EXPECT_EQ(u.minute, 45);
    EXPECT_EQ(u.second, 30);  // halved when packed, doubled when unpacked
    char text[32];
    // Day, month and hour are written without a leading zero and minutes always with two digits,
    // so 3:04 stays 3:04. Seconds are left out.
    rz::FormatPacked(text, packed);
    EXPECT_STREQ(text, "19.12.2026 13:45");
    rz::FormatPacked(text, rz::Pack({1999, 1, 2, 3, 4, 0}));
    EXPECT_STREQ(text, "2.1.1999 3:04");

    // Through calendar seconds and the clock, at a fixed moment: the real
    // time may be anything, even inside the hour a zone's clock change
    // repeats, where local time names two moments.
    plat::SetClockForTest(1797681600);  // 19 December 2026, noon UTC
    // Clears the lowest bit to get an even second; an odd one would lose a second when packed, and
    // the round trip would not match.
    time_t now = plat::Now() & ~static_cast<time_t>(1);
    EXPECT_EQ(rz::TimeTFromPacked(rz::PackedFromTimeT(now)), now);

    rz::BrokenDownTime n;
    // Fills the fields and returns the packed form of the same moment, so packing the fields again
    // must give the same number.
    uint32_t p = rz::GetNow(&n);
    plat::SetClockForTest(0);
    EXPECT_EQ(p, rz::Pack(n));
    struct tm local;
    // Uses the moment saved above and not a new reading of the clock, which has been set again by
    // now.
    ASSERT_TRUE(plat::LocalTimeOf(now, &local));
    // struct tm counts years from 1900 and months from 0, hence the 1900 and the 1 added here.
    EXPECT_EQ(n.year, local.tm_year + 1900);
    EXPECT_EQ(n.month, local.tm_mon + 1);
    EXPECT_EQ(n.day, local.tm_mday);
}

// Monday counts as 1: Tuesday 22 December 2026 gives 2 and Saturday the 19th gives 6. February
// 2026 has 28 days, so the 31st runs on three days into March.
TEST(Dates, DayOfWeek) {
    struct Case {
        int day, month, year, weekday;
    } cases[] = {
        {19, 12, 2026, 6}, {22, 12, 2026, 2}, {1, 1, 2000, 6}, {29, 2, 2024, 4},
        {31, 2, 2026, 2},  // normalised to 3 March
        {1, 1, 1960, 7},   {1, 1, 3500, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rz::DayOfWeek(c.day, c.month, c.year), c.weekday) << c.day << "." << c.month << "." << c.year;
}

// A byte that starts no valid sequence gives one U+FFFD and is stepped over alone, so reading
// picks up again at the next byte. In "\xe2\x82" "a" the lead wants two more bytes but finds one,
// so both bad bytes give U+FFFD and the letter still comes through.
TEST(Utf8, CharactersAndWhatIsNoCharacter) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<char32_t> characters;   // what NextUtf8Character gives, one after another
    } cases[] = {
        {"ascii", "Ab", {'A', 'b'}},
        {"two bytes", "\xc5\xa1", {0x0161}},
        {"three bytes", "\xe2\x82\xac", {0x20AC}},
        {"four bytes", "\xf0\x9f\x98\x80", {0x1F600}},
        {"overlong", "\xc0\x80", {0xFFFD, 0xFFFD}},
        {"surrogate", "\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"lead that leads nothing", "\xf5\x80", {0xFFFD, 0xFFFD}},
        {"stray continuation", "\x80" "a", {0xFFFD, 'a'}},
        {"cut at the end", "a\xe2\x82", {'a', 0xFFFD, 0xFFFD}},
        {"cut by a letter", "\xe2\x82" "a", {0xFFFD, 0xFFFD, 'a'}},
    };
    for (const Case& c : cases) {
        std::vector<char32_t> got;
        // The loop has no step of its own: the call moves 'at' forward and must do so by at least
        // one byte even on bad input, or this would never end.
        for (size_t at = 0; at < c.bytes.size();) got.push_back(rz::NextUtf8Character(c.bytes.data(), c.bytes.size(), &at));
        EXPECT_EQ(got, c.characters) << c.name;
    }
    // 0 means the byte leads no multi-byte sequence, which holds for plain ASCII as well as for
    // bad bytes. 0xC1 could only begin an overlong form, and 0xF5 only something beyond U+10FFFF.
    EXPECT_EQ(rz::Utf8LeadLength('a'), 0u);
    EXPECT_EQ(rz::Utf8LeadLength(0xC1), 0u);
    EXPECT_EQ(rz::Utf8LeadLength(0xC2), 2u);
    EXPECT_EQ(rz::Utf8LeadLength(0xEF), 3u);
    EXPECT_EQ(rz::Utf8LeadLength(0xF4), 4u);
    EXPECT_EQ(rz::Utf8LeadLength(0xF5), 0u);
}

}  // namespace
