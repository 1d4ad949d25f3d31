// Tests of the display names of extracted parts.
#include "mime/part_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/diag.h"
#include "mime/content_types.h"

namespace {

// Checks how names from a message become a short 8.3 name and a long name, how repeated names are
// told apart, and what a part without a name is called. The name functions hand out tracked texts,
// which Take copies and frees, so the tests compare plain strings. The registration tests depend
// on call order, because the name list remembers what earlier calls added.
std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    rz::TrackedFree(text);
    return s;
}

// Drive, server and ".." steps disappear while other folders stay. Forbidden characters go before
// the cut to eight, so the long punctuation case still fills "ABCDEFGH"; in "my.archive.tar.gz"
// only the last dot starts the extension, and the first becomes an underscore.
TEST(MakeShortName, EightThreeComponents) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\dir\\subdir\\name.html", "DIR\\SUBDIR\\NAME.HTM"},
        {"readme.", "README"},
        {"picture.jpeg", "PICTURE.JPE"},
        {"  a very long name.text  ", "A_VERY_L.TEX"},
        {"my.archive.tar.gz", "MY_ARCHI.GZ"},
        {"\\\\server\\share\\x.doc", "SHARE\\X.DOC"},
        {"dir/sub//file", "DIR\\SUB\\FILE"},
        {"..\\..\\etc\\passwd", "ETC\\PASSWD"},
        {"a*b?c<d>e|f\"g+h,i;j=k[l]m.txt", "ABCDEFGH.TXT"},
        {"\xE8\x65sk\xFD.txt", "_ESK_.TXT"},
        {"", ""},
        {"...", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Take(rz::MakeShortName(c.in)), c.out) << c.in;
}

TEST(MakeShortName, HugeNamesInLinearTime) {
    // A megabyte of backslashes and of short components: collapsing the
    // backslashes pair by pair and cutting the components off the front of
    // the text each took time proportional to the square of the length.
    std::string slashes(1024 * 1024, '\\');
    EXPECT_EQ(Take(rz::MakeShortName((slashes + "a.txt").c_str())), "A.TXT");
    EXPECT_EQ(Take(rz::MakeLongName((slashes + "a.txt").c_str())), "a.txt");
    std::string components;
    while (components.size() < 1024 * 1024) components += "ab\\";
    std::string shortName = Take(rz::MakeShortName(components.c_str()));
    // The loop stops at 349526 components, 1048578 characters; the result is one shorter because
    // the closing backslash is dropped.
    EXPECT_EQ(shortName.size(), components.size() - 1);
    EXPECT_EQ(shortName.substr(0, 6), "AB\\AB\\");
}

// Only the last path component is kept, and forbidden characters are removed, not replaced. The
// 'e' after \xE8 is written \x65 because a plain e would be read as another digit of the hex
// escape.
TEST(MakeLongName, KeepsCaseSpacesAndHighBytes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" C:\\Documents/My File.html ", "My File.html"},
        {"\\\\server\\share\\x.doc", "x.doc"},
        {"\xE8\x65sk\xFD <draft>?.txt", "\xE8\x65sk\xFD draft.txt"},
        {"a\tb|c*d\"e.txt", "abcde.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(Take(rz::MakeLongName(c.in)), c.out) << c.in;
}

// Passes ownership of both returned texts to Take; a null longName is allowed.
std::pair<std::string, std::string> Register(rz::PtrList* names, const char* shortName, const char* longName) {
    char *s = nullptr, *l = nullptr;
    EXPECT_EQ(rz::RegisterPartName(names, shortName, longName, &s, &l), 1);
    return {Take(s), Take(l)};
}

using Pair = std::pair<std::string, std::string>;

TEST(RegisterPartName, MakesNamesUnique) {
    rz::PtrListPtr names(rz::CreatePartNameList());
    EXPECT_EQ(Register(names.get(), "PICTURE.JPE", "picture.jpeg"), Pair("PICTURE.JPE", "picture.jpeg"));
    // The short stem loses a letter so that "PICTUR~1" still fits in eight characters; the long
    // name simply grows.
    EXPECT_EQ(Register(names.get(), "PICTURE.JPE", "picture.jpeg"), Pair("PICTUR~1.JPE", "picture~1.jpeg"));
    EXPECT_EQ(Register(names.get(), "PICTURE.JPE", "picture.jpeg"), Pair("PICTUR~2.JPE", "picture~2.jpeg"));
    // Without a long name, the short one serves for both.
    EXPECT_EQ(Register(names.get(), "A.TXT", nullptr), Pair("A.TXT", "A.TXT"));
    EXPECT_EQ(Register(names.get(), "A.TXT", nullptr), Pair("A~1.TXT", "A~1.TXT"));
    EXPECT_EQ(Register(names.get(), "FILE0003", nullptr), Pair("FILE0003", "FILE0003"));
    EXPECT_EQ(Register(names.get(), "FILE0003", nullptr), Pair("FILE00~1", "FILE0003~1"));
    EXPECT_EQ(Register(names.get(), "DIR.X\\NAME", "dir.x\\name"), Pair("DIR.X\\NAME", "dir.x\\name"));
    // The dot belongs to the folder, so the counter goes at the end of the name and not before
    // ".X".
    EXPECT_EQ(Register(names.get(), "DIR.X\\NAME", "dir.x\\name"), Pair("DIR.X\\NAME~1", "dir.x\\name~1"));
    EXPECT_EQ(names->count, 9);
}

TEST(RegisterPartName, CountersRunOutWithoutHanging) {
    rz::PtrListPtr names(rz::CreatePartNameList());
    std::string last;
    // Call 1 gives the plain name, calls 2 to 10 the digits and 11 to 36 the letters; calls 37 to
    // 40 repeat "X~z.DAT" and are still added to the list.
    for (int i = 0; i < 40; ++i) last = Register(names.get(), "X.DAT", "x.dat").first;
    EXPECT_EQ(last, "X~z.DAT");  // 1..9, a..z used up: duplicates from then on
    EXPECT_EQ(names->count, 40);
}

TEST(UnnamedPartName, TypeExtensions) {
    char out[32];
    // A type with no known extension leaves the bare name, its number padded to four digits; the
    // cases below show that letter case in the type does not matter.
    rz::UnnamedPartName(out, 3, "image", "x-icon");
    EXPECT_STREQ(out, "FILE0003");
    rz::UnnamedPartName(out, 12, "TEXT", "html");
    EXPECT_STREQ(out, "FILE0012.HTM");
    rz::UnnamedPartName(out, 1, "application", "X-ZIP-COMPRESSED");
    EXPECT_STREQ(out, "FILE0001.ZIP");
    EXPECT_STREQ(rz::ExtensionForType("audio", "x_pu_wav"), ".WAV");
    EXPECT_STREQ(rz::ExtensionForType("video", "quicktime"), ".MOV");
    EXPECT_STREQ(rz::ExtensionForType("text", nullptr), "");
}

}  // namespace
