// Tests of the head parser, the lookups, the value readers, the RFC 822
// dates and the percent coding.
#include "mime/header_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/cp1250.h"
#include "common/diag.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

// Runs the head parser over small texts held in memory or in a file, then checks the header list,
// the end status and the place where the reader stops. ParseMemory fills a Head, whose list goes
// on to the lookup and value functions; the date, quote and percent-coding tests call their
// functions directly. Log lines reach the shared vector through Collect, so a test that counts
// them must clear it and install the sink first, and remove the sink after parsing. Strings handed
// out by the library are released with TrackedFree, while a header list belongs to its Head.
std::vector<std::string> logged;
void Collect(const char* text) { logged.emplace_back(text); }

// Owns the parsed list and destroys it at the end of the scope, also when the parser left it null.
// The status starts at -1, so a test that expects 0 or 28 also proves that the parser set it.
struct Head {
    rz::PtrList* list = nullptr;
    int status = -1;
    ~Head() { rz::PtrListDestroy(list); }
    std::vector<std::pair<std::string, std::string>> Pairs() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < rz::PtrListCount(list); ++i) {
            rz::HeaderLine* h = rz::HeaderAt(list, i);
            out.emplace_back(h->name, h->value ? h->value : "<null>");
            // Each call of Pairs also checks that the stored length agrees with the text, and that
            // a null value has length 0.
            EXPECT_EQ(h->valueLength, h->value ? std::string(h->value).size() : 0u);
        }
        return out;
    }
};

// The state is set up from the size alone, so the text is passed again at every read. A test that
// wants to read on into the body passes its own state and keeps the text alive; the others use the
// local one.
void ParseMemory(const std::string& text, Head* head, rz::MemoryText* state = nullptr) {
    rz::MemoryText local;
    if (!state) state = &local;
    rz::MemReaderInit(state, static_cast<uint32_t>(text.size()));
    rz::ParseHeaderFromMemory(text.c_str(), state, &head->list, &head->status);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseHeader, LinesContinuationsAndOddNames) {
    logged.clear();
    rz::SetLogSink(Collect);
    Head head;
    rz::MemoryText state;
    // Continuation lines lose their line end but keep their leading blank or tab, which gives "a
    // b\tc". Headers with nothing but blanks after the colon are left out of the list. A blank
    // before the colon stays in the name, and blanks are cut only at the front of a value, not at
    // its end.
    std::string text =
        "  first continuation\r\n"
        "Subject: a\r\n"
        " b\r\n"
        "\tc\r\n"
        "Empty:\r\n"
        "Blank:   \t\r\n"
        "Subject : spaced\r\n"
        "no colon here\r\n"
        "From:\t  x@y  \r\n"
        "\r\n"
        "body line\r\n";
    ParseMemory(text, &head, &state);
    rz::SetLogSink(nullptr);
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.Pairs(), (Pairs{
                                {"X-Dummy", "Dummy header to account for the following continuation line:  first continuation"},
                                {"Subject", "a b\tc"},
                                {"Subject ", "spaced"},
                                {"From", "x@y  "},
                            }));
    // Only the line without a colon is reported; the two empty headers are dropped without a
    // message.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], std::string(CZ("Vadná řádka v hlavičce zásilky - řádka ignorována. ('no colon here').")));
    // The reader stands at the body.
    char line[100];
    ASSERT_EQ(rz::MemReadLine(text.c_str(), line, &state, 99), 1);
    EXPECT_STREQ(line, "body line");
}

// Status 28 does not mean an empty result: both headers are in the list, even the last one, which
// has no line end. In the second text the empty line comes first, so the head ends at once with
// status 0, the list stays null and "A: 1" already belongs to the body.
TEST(ParseHeader, EndOfInputBeforeTheEmptyLineIsStatus28) {
    Head head;
    ParseMemory("A: 1\nB: 2", &head);
    EXPECT_EQ(head.status, 28);
    EXPECT_EQ(head.Pairs(), (Pairs{{"A", "1"}, {"B", "2"}}));
    Head none;
    ParseMemory("\nA: 1\n", &none);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.list, nullptr);
}

TEST(ParseHeader, FromFileLeavesTheReaderAtTheBody) {
    rztest::TempDir dir;
    std::string text = "Received: x\n  y\nMIME-Version: 1.0 (produced by x)\nContent-Type: text/plain\n\nbody\n";
    rztest::WriteFileBytes(dir / "m", text);
    int fd = plat::Open((dir / "m").c_str(), plat::kRdOnly);
    static rz::BufferedFile state;
    rz::ReaderInit(&state, 0);
    Head head;
    rz::ParseHeaderFromFile(fd, &state, &head.list, &head.status);
    EXPECT_EQ(head.status, 0);
    EXPECT_EQ(head.Pairs().size(), 3u);
    // The position must be that of the next unread byte, however much the reader has buffered. The
    // head with its empty line takes 12 + 4 + 34 + 25 + 1 = 76 bytes, so "body" starts at 76.
    EXPECT_EQ(rz::ReaderTell(fd, &state), static_cast<long>(text.find("body")));
    plat::Close(fd);
}

// A name is cut to 255 characters. The second line has 3 + 9000 characters and is cut to 8192
// before it is split, so "S: " takes its 3 from that limit and 8189 are left for the value.
TEST(ParseHeader, LongNamesAndValuesAreCut) {
    Head head;
    std::string name(300, 'N');
    std::string value(9000, 'v');
    ParseMemory(name + ": x\nS: " + value + "\n\n", &head);
    ASSERT_EQ(rz::PtrListCount(head.list), 2);
    EXPECT_EQ(std::string(rz::HeaderAt(head.list, 0)->name), std::string(255, 'N'));
    EXPECT_EQ(rz::HeaderAt(head.list, 1)->valueLength, 8192u - 3u);  // the line is cut at 8192 first
}

TEST(ParseHeader, AHugeHeadKeepsBoundedMemory) {
    logged.clear();
    rz::SetLogSink(Collect);
    std::string text = "Subject: x\n";
    std::string continuation = " " + std::string(8000, 'c') + "\n";
    for (int i = 0; i < 300; ++i) text += continuation;  // 2.4 MB of one header
    text += "\nbody\n";
    Head head;
    rz::MemoryText state;
    ParseMemory(text, &head, &state);
    rz::SetLogSink(nullptr);
    EXPECT_EQ(head.status, 0);
    ASSERT_EQ(rz::PtrListCount(head.list), 1);
    // The bound leaves room for the one line that crosses the megabyte. With 8001 characters a
    // line, 131 continuations give 1048132, still below 1048576, and one more gives 1056133, which
    // is within 1056768. The lines after that must still be consumed, with a single message for
    // all of them, or the next read would not return "body".
    EXPECT_LE(rz::HeaderAt(head.list, 0)->valueLength, 1024u * 1024u + 8192u);
    EXPECT_EQ(logged.size(), 1u);
    char line[100];
    ASSERT_EQ(rz::MemReadLine(text.c_str(), line, &state, 99), 1);
    EXPECT_STREQ(line, "body");
}

TEST(ParseHeader, ManyShortContinuationsAreJoinedWhole) {
    // Half a million two-byte continuation lines: joined one by one into a
    // value that is copied again at every line, this never finished.
    std::string text = "Subject: x\n";
    // The joined value has 1 + 2 * 400000 = 800001 characters, which is below the megabyte bound
    // of the previous test, so nothing may be cut here.
    const int lines = 400000;
    for (int i = 0; i < lines; ++i) text += " y\n";
    text += "\nbody\n";
    Head head;
    rz::MemoryText state;
    ParseMemory(text, &head, &state);
    EXPECT_EQ(head.status, 0);
    ASSERT_EQ(rz::PtrListCount(head.list), 1);
    rz::HeaderLine* h = rz::HeaderAt(head.list, 0);
    ASSERT_EQ(h->valueLength, 1u + 2u * lines);
    EXPECT_EQ(std::string(h->value, 5), "x y y");
    EXPECT_EQ(std::string(h->value + h->valueLength - 4), " y y");
    char line[100];
    ASSERT_EQ(rz::MemReadLine(text.c_str(), line, &state, 99), 1);
    EXPECT_STREQ(line, "body");
    // A second header's continuations go to that header.
    Head two;
    ParseMemory("A: 1\n 2\n 3\nB: 4\n 5\n\n", &two);
    EXPECT_EQ(two.Pairs(), (Pairs{{"A", "1 2 3"}, {"B", "4 5"}}));
}

TEST(HeaderLookup, FindIgnoresCaseAndWalksRepeats) {
    Head head;
    ParseMemory("subject: x\nReceived: 1\nRECEIVED: 2\nreceived: 3\n\n", &head);
    EXPECT_STREQ(rz::GetHeaderValue("Subject", head.list), "x");
    EXPECT_EQ(rz::GetHeaderValue("Missing", head.list), nullptr);
    EXPECT_EQ(rz::GetHeaderValue("Subject", nullptr), nullptr);
    std::vector<int> found;
    // The search for repeats goes on after the index it is given and ends with a negative one.
    // "subject" holds index 0, so the three repeats are 1, 2 and 3.
    for (int i = rz::FindHeader("Received", head.list); i >= 0; i = rz::FindNextHeader("Received", head.list, i))
        found.push_back(i);
    EXPECT_EQ(found, (std::vector<int>{1, 2, 3}));
    char* copy = nullptr;
    ASSERT_EQ(rz::CopyHeaderValue(&copy, "received", head.list), 1);
    EXPECT_STREQ(copy, "1");
    rz::TrackedFree(copy);
    // The return value 1 does not say that the header exists. A missing one also gives 1 and sets
    // the pointer to null, so callers must test the pointer.
    ASSERT_EQ(rz::CopyHeaderValue(&copy, "nothing", head.list), 1);
    EXPECT_EQ(copy, nullptr);
}

TEST(HeaderValues, CommentsQuotesAndContentType) {
    struct Case {
        const char* value;
        const char* expected;
    } comments[] = {
        {"1.0 (produced by x)", "1.0"},
        {"\"a (b)\" c", "\"a (b)\" c"},
        {"  a (x (nested) y) b  ", "a  b"},
        {"a ) b", "a  b"},  // a stray ")" is dropped
    };
    // Nested parentheses are counted, so the comment in the third case ends at its second ")". The
    // blanks on both sides of a removed comment stay, hence two between "a" and "b", while those
    // at the ends of the value are trimmed.
    for (const Case& c : comments) {
        char* out = rz::RemoveComments(c.value);
        EXPECT_STREQ(out, c.expected) << c.value;
        rz::TrackedFree(out);
    }

    Head head;
    ParseMemory("Content-Type: Text/Plain (comment); charset=\"a/b;c\"\n\n", &head);
    char *major = nullptr, *minor = nullptr, *version = nullptr;
    ASSERT_EQ(rz::GetContentTypeMajor(&major, head.list), 1);
    ASSERT_EQ(rz::GetContentTypeMinor(&minor, head.list), 1);
    // This head has a Content-Type but no MIME-Version, and the result is a fixed text instead of
    // null. The head with only "X: y" below gives null.
    ASSERT_EQ(rz::GetMimeVersion(&version, head.list), 1);
    EXPECT_STREQ(major, "Text");
    EXPECT_STREQ(minor, "Plain");
    EXPECT_STREQ(version, "MIME version not specified");
    rz::TrackedFree(major);
    rz::TrackedFree(minor);
    rz::TrackedFree(version);

    Head bare;
    ParseMemory("Content-Type: application\nMIME-Version: 1.0 (x)\n\n", &bare);
    // A type without "/" is no failure: the call returns 1 and sets the subtype to null.
    ASSERT_EQ(rz::GetContentTypeMinor(&minor, bare.list), 1);
    EXPECT_EQ(minor, nullptr);
    ASSERT_EQ(rz::GetMimeVersion(&version, bare.list), 1);
    EXPECT_STREQ(version, "1.0");
    rz::TrackedFree(version);
    Head empty;
    ParseMemory("X: y\n\n", &empty);
    ASSERT_EQ(rz::GetMimeVersion(&version, empty.list), 1);
    EXPECT_EQ(version, nullptr);
}

TEST(HeaderValues, StripQuotedStringsAndFindOutsideQuotes) {
    struct Case {
        const char* text;
        const char* stripped;
        int closed;
    } cases[] = {
        {"a\"bc\"d", "ad", 1},
        {"a\"b\\\"c\"d", "ad", 1},
        {"\"ab\"c", "\"ab", 0},  // the first character is never examined: the second quote opens
        {"x\"open", "x", 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // The text is changed in place, so each case works on a writable copy. The result is 0
        // when a quote is left open, and then everything from that quote on is gone.
        EXPECT_EQ(rz::StripQuotedStrings(text.data()), c.closed) << c.text;
        EXPECT_STREQ(text.c_str(), c.stripped) << c.text;
    }
    EXPECT_EQ(rz::FindOutsideQuotes("a=\"x;y\";b", ';'), 7);
    // The escaped quote at index 3 does not close the string, so the ";" at 4 is still inside and
    // the one at 6 is found. Unlike StripQuotedStrings, this search does count a quote in the
    // first character.
    EXPECT_EQ(rz::FindOutsideQuotes("\"a\\\";\";", ';'), 6);
    EXPECT_EQ(rz::FindOutsideQuotes("\"a;b\"", ';'), -1);
    EXPECT_EQ(rz::FindOutsideQuotes(";", ';'), 0);
}

TEST(HeaderValues, WriteHeaderLineAndRemoveWhitespace) {
    rztest::TempDir dir;
    int fd = plat::Open((dir / "h").c_str(), plat::kWrOnly | plat::kCreat, 0644);
    static rz::BufferedFile state;
    rz::WriterInit(&state, 0, 1);
    rz::HeaderLine line;
    line.name = const_cast<char*>("To");
    line.value = const_cast<char*>("a@b");
    EXPECT_EQ(rz::WriteHeaderLine(&line, fd, &state), 1);
    line.value = nullptr;
    EXPECT_EQ(rz::WriteHeaderLine(&line, fd, &state), 1);
    // The lines may still be in the writer's buffer, so it has to be flushed before the descriptor
    // is closed and the file is read back.
    rz::WriterFlush(fd, &state);
    plat::Close(fd);
    EXPECT_EQ(rztest::ReadFileBytes(dir / "h"), "To: a@b\r\nTo: \r\n");
    char* out = rz::RemoveWhitespace(" a\tb\r\nc ");
    EXPECT_STREQ(out, "abc");
    rz::TrackedFree(out);
}

// Builds the DOS date and time: 7 bits for the years since 1980, then 4 for the month, 5 for the
// day, 5 for the hour, 6 for the minute and 5 for half the seconds. Odd seconds are rounded down:
// 1 Nov 1999 16:00:03 gives 0x27618001, the same as 16:00:02.
uint32_t Pack(int year, int month, int day, int hour, int minute, int second) {
    return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
           (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
           (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
}

// Zero stands for a date that cannot be read. The zone is not applied: 07:08:09 -0500 stays 07:08.
// A missing time means midnight, but a month must be a three-letter name, so "November" fails.
TEST(Rfc822Date, Parse) {
    struct Case {
        const char* text;
        uint32_t packed;
    } cases[] = {
        {"Mon, 1 Nov 1999 16:00:03 +0100", Pack(1999, 11, 1, 16, 0, 2)},
        {"1 Nov 99 16:00", Pack(1999, 11, 1, 16, 0, 0)},
        {"Tue, 22 dec 2026 07:08:09 -0500 (EST)", Pack(2026, 12, 22, 7, 8, 8)},
        {"22\tDEC\t2026\r\n 23:59:59", Pack(2026, 12, 22, 23, 59, 58)},
        {"3 Jan 05 1:02:03 GMT", Pack(2005, 1, 3, 1, 2, 2)},  // two-digit years below 50 are 20xx
        {"3 Jan 2005", Pack(2005, 1, 3, 0, 0, 0)},
        {"Sat, 1 Jan 00 00:00:00 +0000", Pack(2000, 1, 1, 0, 0, 0)},  // "00" is 2000, a usable year
        {"1 Jan 0 10:00", 0},
        {"no digits at all", 0},
        {"0 Nov 1999 10:00", 0},
        {"1 November 1999 10:00", 0},
        {"1 Nox 1999 10:00", 0},
        {"1 Nov x 10:00", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(rz::ParseRfc822Date(c.text), c.packed) << c.text;
    EXPECT_EQ(rz::ParseRfc822Date(nullptr), 0u);
}

TEST(Rfc822Date, FormatWithTheLocalZone) {
    struct Zone {
        const char* tz;
        // In a POSIX TZ value the sign is the reverse of the one in a mail header: "CET-1" lies
        // one hour east of UTC and is written "+0100".
        const char* suffix;
    } zones[] = {{"CET-1", "+0100"}, {"UTC0", "+0000"}, {"IST-5:30", "+0530"}, {"NST3:30", "-0330"}};
    const char* saved = std::getenv("TZ");
    // The text is copied because setenv below may invalidate the pointer that getenv returned.
    std::string old = saved ? saved : "";
    for (const Zone& z : zones) {
        setenv("TZ", z.tz, 1);
        tzset();
        char out[rz::kRfc822DateSize];
        rz::BrokenDownTime t{1999, 11, 1, 9, 5, 3};
        rz::FormatRfc822Date(out, t);
        EXPECT_EQ(std::string(out), std::string("Mon, 1 Nov 1999 09:05:03 ") + z.suffix) << z.tz;
        rz::FormatRfc822DateFromDos(out, Pack(2026, 12, 22, 17, 30, 44));
        EXPECT_EQ(std::string(out), std::string("Tue, 22 Dec 2026 17:30:44 ") + z.suffix) << z.tz;
    }
    // Dates the C library's calendar cannot convert still get a weekday.
    char out[rz::kRfc822DateSize];
    rz::FormatRfc822Date(out, rz::BrokenDownTime{1900, 1, 1, 0, 0, 0});
    EXPECT_EQ(std::string(out).substr(0, 16), "Mon, 1 Jan 1900 ");
    rz::FormatRfc822DateFromDos(out, 0);  // month 0 must not index outside the names
    EXPECT_NE(std::string(out).find(" Jan 1980 00:00:00 "), std::string::npos) << out;
    // TZ belongs to the whole process, so later tests would inherit the last zone. A variable that
    // was not set is removed again, as an empty one is not the same. The checks above are EXPECTs,
    // which do not leave the test early.
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(PercentCoding, EncodeDecode) {
    char* encoded = rz::PercentEncode("a b%");
    EXPECT_STREQ(encoded, "a%20b%25");
    char* decoded = rz::PercentDecode(encoded);
    EXPECT_STREQ(decoded, "a b%");
    rz::TrackedFree(encoded);
    rz::TrackedFree(decoded);
    // An escape without two hex digits is kept as it stands, also at the end of the text, and
    // digits of either case are accepted: 0x4a is "J".
    decoded = rz::PercentDecode("%zz%4a%4A%4");
    EXPECT_STREQ(decoded, "%zzJJ%4");
    rz::TrackedFree(decoded);
    // Bytes above 0x7f must give two digits, E9 here, also where char is signed.
    encoded = rz::PercentEncode("\"<>#{}|\\^~[]`\x7f\xe9\x01ok-._");
    EXPECT_STREQ(encoded, "%22%3C%3E%23%7B%7D%7C%5C%5E%7E%5B%5D%60%7F%E9%01ok-._");
    rz::TrackedFree(encoded);
    encoded = rz::UrlEscape(" a\x1f\x7f\xff~z");
    EXPECT_STREQ(encoded, "%20a%1F%7F%FF%7Ez");
    rz::TrackedFree(encoded);
}

}  // namespace
