// Case-insensitive path resolution and wildcard matching.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace {

// Checks the path helpers by comparing their results with expected values. Separator conversion
// and wildcard matching work on text alone, while ResolvePath looks at real folders, so its tests
// share a fixture that builds a small mixed-case tree. A name that differs only in case must come
// back as spelled on disk, and one that does not exist as it was given.
TEST(NormaliseSeparators, BackslashesBecomeSlashes) {
    EXPECT_EQ(plat::NormaliseSeparators("a\\b/c\\"), "a/b/c/");
    EXPECT_EQ(plat::NormaliseSeparators(""), "");
    EXPECT_EQ(plat::NormaliseSeparators(nullptr), "");
}

// Each test gets a new fixture object and so a tree of its own; a file added by one does not reach
// the others.
class ResolvePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "Post/MailBox");
        rztest::WriteFileBytes(dir / "Post/MailBox/ABC.zas", "x");
        rztest::WriteFileBytes(dir / "Post/kelt.EMI", "y");
    }
    rztest::TempDir dir;
};

TEST_F(ResolvePathTest, Table) {
    // Rows are appended without a separator, so dir.path() has to end in one.
    const std::string base = dir.path();
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Post/MailBox/ABC.zas", "Post/MailBox/ABC.zas"},   // as spelled
        {"post/mailbox/abc.ZAS", "Post/MailBox/ABC.zas"},   // every component in other case
        {"POST\\MAILBOX\\abc.zas", "Post/MailBox/ABC.zas"}, // backslashes
        {"Post/KELT.emi", "Post/kelt.EMI"},
        {"post/mailbox/New.File", "Post/MailBox/New.File"}, // new name kept as spelled
        {"post/Nowhere/abc.zas", "Post/Nowhere/abc.zas"},   // rest kept after a missing folder
        {"post/./mailbox/../KELT.emi", "Post/./MailBox/../kelt.EMI"},
        {"post/mailbox/", "Post/MailBox/"},
        {"post//mailbox", "Post//MailBox"},
    };
    // Apart from backslashes, only letter case may change: post//mailbox keeps its doubled slash
    // and gives Post//MailBox.
    for (const Case& c : cases) {
        EXPECT_EQ(plat::ResolvePath((base + c.in).c_str()), base + c.out) << c.in;
    }
}

TEST_F(ResolvePathTest, RelativeToCurrentFolder) {
    // The current folder belongs to the whole process, so it is saved here and restored at the end
    // for later tests.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(plat::ResolvePath("POST/mailbox/abc.zas"), "Post/MailBox/ABC.zas");
    EXPECT_EQ(plat::ResolvePath("post"), "Post");
    EXPECT_EQ(plat::ResolvePath("missing"), "missing");
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(ResolvePathTest, ExactSpellingWinsOverOtherCase) {
    // Needs a case-sensitive file system, where this adds a second file beside ABC.zas. Asking for
    // both spellings rules out a lookup that takes the first match ignoring case.
    rztest::WriteFileBytes(dir / "Post/MailBox/abc.zas", "second");
    EXPECT_EQ(plat::ResolvePath((dir / "Post/MailBox/abc.zas").c_str()), dir / "Post/MailBox/abc.zas");
    EXPECT_EQ(plat::ResolvePath((dir / "Post/MailBox/ABC.zas").c_str()), dir / "Post/MailBox/ABC.zas");
}

// A pattern has to cover the whole name. With *a*b*c against xxaxxbxxbc the last star can take
// xxb, leaving c for the end; a further d would be left over, so that row expects false.
TEST(MatchWildcard, Table) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.x", "0000ABCD.x", true},
        {"*.x", "0000abcd.X", true},
        {"*.x", "a.xx", false},
        {"*.x", "x", false},
        {"*.zas", "1234ABCD.ZAS", true},
        {"*.zas", "1234ABCD.zas.bak", false},
        {"split.*", "split.12AB", true},
        {"split.*", "SPLIT.1", true},
        {"split.*", "split", true},       // a trailing ".*" also takes no extension
        {"split.*", "splitx", false},
        {"split.*", "xsplit.1", false},
        {"abcd*.pmx", "abcd.pmx", true},
        {"abcd*.pmx", "ABCDefgh.PMX", true},
        {"abcd*.pmx", "abc.pmx", false},
        {"abcd*.pmx", "abcd.pmx.old", false},
        {"0000ABCD.*", "0000abcd.adr", true},
        {"0000ABCD*", "0000ABCDzas", true},
        {"0000ABCD*", "0000ABC", false},
        {"*", "anything", true},
        {"*.*", "noextension", true},
        {"*.*", "a.b", true},
        {"?.x", "a.x", true},
        {"?.x", "ab.x", false},
        {"??", "a", false},
        {"a?c", "ABC", true},
        {"*a*b*c", "xxaxxbxxbc", true},
        {"*a*b*c", "xxaxxbxxbcd", false},
        {"a**b", "ab", true},
        {"", "", true},
        {"", "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
    }
    EXPECT_FALSE(plat::MatchWildcard(nullptr, "a"));
    EXPECT_FALSE(plat::MatchWildcard("a", nullptr));
}

}  // namespace
