// Debug trace, log file and resource tracking.
#include "common/diag.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"
#include "common_helpers.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

using rztest::CapturedLog;
using rztest::InTempFolder;

// Checks tracing and the log by what they leave behind: lines caught by a recording sink, or files
// in a temporary folder. The trace mask, the log sink, the clock and the two tracking slots are
// process-wide, so the fixture empties the slots before each test and puts the mask back after it.
// A slot remembers one open: its own close empties it silently, while a second open traces both
// and leaves it empty, so that later closes are traced as well. The expected lines are built from
// real addresses and handles, with the helpers below for addresses, file names and dates.
std::string Hex8(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08lx", reinterpret_cast<unsigned long>(p));
    return buf;
}

std::string DailyName(time_t when) {
    struct tm tm;
    localtime_r(&when, &tm);
    char buf[32];
    // 19 December 2026 arrives as day 19, month 11 and year 126, which gives g191226d.log.
    std::snprintf(buf, sizeof buf, "g%02d%02d%02dd.log", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    return buf;
}

// Noon of a day by the local clock: the same day in every time zone, as the
// daily file names go by local dates.
time_t LocalNoon(int year, int month, int day) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // -1 lets mktime work out whether summer time applies, so that noon stays noon in any season.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

class Diag : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = rz::TraceMask;
        // A handle left in a slot by an earlier test would add trace lines to this one.
        rztest::ResetTrackingSlots();
    }
    void TearDown() override {
        rz::TraceMask = saved_;
        plat::SetClockForTest(0);
    }
    uint32_t saved_ = 0;
};

// A level of 0x204 against a mask of 0x600 has 0x200 covered but not 0x4, so nothing is written;
// one shared bit is not enough.
TEST_F(Diag, TraceWritesOnlyWhenEveryBitOfItsLevelIsInTheMask) {
    struct Case {
        uint32_t mask, level;
        bool written;
    } cases[] = {
        {0x4, 0x200, false}, {0x4, 0x4, true},    {0x600, 0x200, true},
        {0x600, 0x204, false}, {0x600, 0x600, true}, {0, 0x1, false},
    };
    CapturedLog log;
    for (const Case& c : cases) {
        log.clear();
        rz::TraceMask = c.mask;
        rz::DebugTrace(c.level, "    *step %d\n", 7);
        if (c.written) {
            ASSERT_EQ(log.lines().size(), 1u) << c.mask << " " << c.level;
            EXPECT_EQ(log.lines()[0], "    *step 7\n");
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.mask << " " << c.level;
        }
    }
}

TEST_F(Diag, LogTextIgnoresTheMaskAndCutsAt1023Characters) {
    CapturedLog log;
    rz::TraceMask = 0;
    rz::LogText("Chyba %d\n", 5);
    std::string longText(3000, 'x');
    rz::LogText("%s", longText.c_str());
    // All bits on, so the level lets the line through and only the length limit acts on it.
    rz::TraceMask = 0xFFFFFFFF;
    rz::DebugTrace(1, "%s", longText.c_str());
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0], "Chyba 5\n");
    EXPECT_EQ(log.lines()[1], std::string(1023, 'x'));
    EXPECT_EQ(log.lines()[2], std::string(1023, 'x'));
}

TEST_F(Diag, LinesAreAppendedToTheDailyFileInTextMode) {
    InTempFolder folder;
    // Without a sink the lines go to the daily file in the current folder, here the temporary one.
    rz::SetLogSink(nullptr);
    plat::SetClockForTest(1797681600);  // noon UTC: the day cannot change between writing and looking
    ASSERT_EQ(rz::WriteLogLine("prvni\n"), 0);
    rz::LogText("druhy %s\n", "radek");
    std::string name = DailyName(plat::Now());
    EXPECT_EQ(std::string(rz::CurrentLogFileName()), name);
    EXPECT_EQ(rztest::ReadFileBytes(folder.path() + name), "prvni\r\ndruhy radek\r\n");
    struct stat st;
    ASSERT_EQ(stat((folder.path() + name).c_str(), &st), 0);
    // umask can be read only by setting it, so the second call puts the old value back. With a
    // mask of 022 the file must have mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // 0x1FF without execute bits
}

TEST_F(Diag, LinesOfDifferentDaysGoToTheirOwnFiles) {
    InTempFolder folder;
    rz::SetLogSink(nullptr);
    time_t day1 = LocalNoon(2026, 12, 19);
    time_t day2 = LocalNoon(2026, 12, 20);
    plat::SetClockForTest(day1);
    rz::LogText("one\n");
    EXPECT_EQ(std::string(rz::CurrentLogFileName()), DailyName(day1));
    // The file name follows the clock at each write, so moving the clock is enough to start a new
    // file.
    plat::SetClockForTest(day2);
    rz::LogText("two\n");
    EXPECT_EQ(std::string(rz::CurrentLogFileName()), DailyName(day2));
    EXPECT_EQ(rztest::ReadFileBytes(folder.path() + DailyName(day1)), "one\r\n");
    EXPECT_EQ(rztest::ReadFileBytes(folder.path() + DailyName(day2)), "two\r\n");
    EXPECT_EQ(DailyName(day1), "g191226d.log");
}

TEST_F(Diag, TheSinkTakesEveryLineAndNoFileIsCreated) {
    InTempFolder folder;
    rz::SetLogSink(rz::DiscardingSink);
    // With every level on, the allocation and the release below trace as well, and those lines
    // must not reach a file either.
    rz::TraceMask = 0xFFFFFFFF;
    EXPECT_EQ(rz::WriteLogLine("nothing\n"), 0);
    rz::LogText("nothing %d\n", 1);
    void* p = rz::TrackedMalloc(10);
    rz::TrackedFree(p);
    EXPECT_FALSE(rztest::PathExists(folder.path() + rz::CurrentLogFileName()));
    rz::SetLogSink(nullptr);
    EXPECT_EQ(rz::CurrentLogSink(), nullptr);
}

TEST_F(Diag, LogWriterFailuresReturnOneWithTheirNotice) {
    InTempFolder folder;
    rz::SetLogSink(nullptr);
    // A fixed date lets the test know the file name in advance and put an obstacle there.
    time_t day1 = LocalNoon(2026, 12, 19);
    plat::SetClockForTest(day1);
    // A folder in place of the file: it cannot be opened.
    ASSERT_EQ(mkdir((folder.path() + "g191226d.log").c_str(), 0700), 0);
    EXPECT_EQ(rz::WriteLogLine("x\n"), 1);
    EXPECT_STREQ(rz::LastLogWriterNotice(), "Nemohu otevrit log-soubor.\n");
    // A file that takes no data: the write falls short.
    plat::SetClockForTest(LocalNoon(2026, 12, 20));
    // /dev/full opens normally but refuses every write, which reaches the second failure; the next
    // day's name avoids the folder made above.
    ASSERT_EQ(symlink("/dev/full", (folder.path() + "g201226d.log").c_str()), 0);
    EXPECT_EQ(rz::WriteLogLine("x\n"), 1);
    EXPECT_STREQ(rz::LastLogWriterNotice(), "Nemohu zapisovat do log-souboru.\n");
}

TEST_F(Diag, TrackedMemoryIsTraced) {
    CapturedLog log;
    rz::TraceMask = rz::kTraceMemory;
    void* p = rz::TrackedMalloc(0x30);
    ASSERT_NE(p, nullptr);
    rz::TrackedFree(p);
    char* copy = rz::TrackedStrDup("abc");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    rz::TrackedFree(copy);
    // A null text gives null back but still leaves a line, with address and size zero.
    EXPECT_EQ(rz::TrackedStrDup(nullptr), nullptr);
    ASSERT_EQ(log.lines().size(), 5u);
    // Sizes are traced in hexadecimal, 0x30 as 30; a duplicated text counts its terminator, so
    // "abc" gives 4.
    EXPECT_EQ(log.lines()[0], "MA_" + Hex8(p) + " 30\n");
    EXPECT_EQ(log.lines()[1], "MF_" + Hex8(p) + "\n");
    EXPECT_EQ(log.lines()[2], "SA_" + Hex8(copy) + " 4\n");
    EXPECT_EQ(log.lines()[4], "SA_00000000 0\n");
}

TEST_F(Diag, TheOpenSlotTracesASecondOpenAndAnUnmatchedClose) {
    InTempFolder folder;
    CapturedLog log;
    rz::TraceMask = rz::kTraceFiles;
    rztest::WriteFileBytes(folder.path() + "a.txt", "a");
    rztest::WriteFileBytes(folder.path() + "b.txt", "b");

    int a = rz::TrackedOpen("a.txt", plat::kRdOnly);
    ASSERT_GE(a, 0);
    EXPECT_EQ(rz::TrackedClose(a), 0);
    EXPECT_TRUE(log.lines().empty()) << log.all();  // matched: silent

    a = rz::TrackedOpen("a.txt", plat::kRdOnly);
    // The slot still holds a, so this open traces both and empties the slot; neither close below
    // finds a match.
    int b = rz::TrackedOpen("b.txt", plat::kRdOnly);
    ASSERT_GE(b, 0);
    char expect[64];
    ASSERT_EQ(log.lines().size(), 2u);
    std::snprintf(expect, sizeof expect, "OO_%02d a.txt\n", a);
    EXPECT_EQ(log.lines()[0], expect);
    std::snprintf(expect, sizeof expect, "OO_%02d b.txt\n", b);
    EXPECT_EQ(log.lines()[1], expect);
    log.clear();
    rz::TrackedClose(a);
    // Only notes the close, with 3 as the number to show, and leaves the handle open, so the real
    // close follows.
    rz::RecordClose(b, 3);
    plat::Close(b);
    ASSERT_EQ(log.lines().size(), 2u);
    std::snprintf(expect, sizeof expect, "CC_%02d\n", a);
    EXPECT_EQ(log.lines()[0], expect);
    std::snprintf(expect, sizeof expect, "CC_%02d 3\n", b);
    EXPECT_EQ(log.lines()[1], expect);
}

TEST_F(Diag, AFailedOpenKeepsItsErrorAndCreationUsesPermission0x1FF) {
    InTempFolder folder;
    rz::TraceMask = rz::kTraceFiles;
    CapturedLog log;
    // Cleared first, so that ENOENT can only come from this open and must have outlived its
    // bookkeeping.
    errno = 0;
    EXPECT_EQ(rz::TrackedOpen("missing.txt", plat::kRdOnly), -1);
    EXPECT_EQ(errno, ENOENT);
    // The failed open took the slot; the next open traces both.
    errno = 0;
    EXPECT_EQ(rz::TrackedOpen("missing/x.txt", plat::kRdOnly), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "OO_-1 missing.txt\n");

    // With no umask in the way the file shows the permission bits it was created with; the old
    // mask returns at once.
    mode_t old = umask(0);
    int h = rz::TrackedOpen("new.txt", plat::kWrOnly | plat::kCreat);
    umask(old);
    ASSERT_GE(h, 0);
    rz::TrackedClose(h);
    struct stat st;
    ASSERT_EQ(stat((folder.path() + "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);  // 0x1FF without execute bits
}

TEST_F(Diag, FindWalksTheMatchesAndClosesAtTheEnd) {
    InTempFolder folder;
    CapturedLog log;
    rz::TraceMask = rz::kTraceFiles;
    rztest::WriteFileBytes(folder.path() + "one.x", "1");
    // The mask *.x must find this name too, as case does not count.
    rztest::WriteFileBytes(folder.path() + "TWO.X", "22");
    rztest::WriteFileBytes(folder.path() + "three.d", "333");
    ASSERT_EQ(plat::SetFileTimes((folder.path() + "one.x").c_str(), 1797681600, 1797681600), 0);

    rz::FindRecord record;
    ASSERT_EQ(rz::TrackedFindFirst((folder.path() + "*.x").c_str(), &record), 0);
    std::vector<std::string> names;
    // The first search call has already filled the record, so the body runs before the next match
    // is asked for.
    do {
        names.push_back(record.name);
        EXPECT_EQ(record.name, record.data.name);
        EXPECT_EQ(record.size, std::string(record.name) == "one.x" ? 1u : 2u);
        if (std::string(record.name) == "one.x") {
            EXPECT_EQ(record.packedWriteTime, rz::PackedFromTimeT(1797681600));
        }
    } while (rz::TrackedFindNext(&record) == 0);
    // Running out of matches closes the search, which also empties the slot; that is why the log
    // stays empty without a close here.
    EXPECT_EQ(record.handle, -1);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"TWO.X", "one.x"}));
    EXPECT_TRUE(log.lines().empty()) << log.all();
    EXPECT_NE(rz::TrackedFindNext(&record), 0);  // stays at the end

    EXPECT_EQ(rz::TrackedFindFirst((folder.path() + "*.zas").c_str(), &record), -1);
    EXPECT_EQ(record.handle, -1);
}

TEST_F(Diag, TheFindSlotTracesASecondSearchAndAnUnmatchedClose) {
    InTempFolder folder;
    CapturedLog log;
    rz::TraceMask = rz::kTraceFiles;
    rztest::WriteFileBytes(folder.path() + "a.x", "1");
    rz::FindRecord first, second;
    ASSERT_EQ(rz::TrackedFindFirst("*.x", &first), 0);
    ASSERT_EQ(rz::TrackedFindFirst("a.*", &second), 0);
    char expect[64];
    ASSERT_EQ(log.lines().size(), 2u);
    std::snprintf(expect, sizeof expect, "FO_%02d *.x\n", static_cast<int>(first.handle));
    EXPECT_EQ(log.lines()[0], expect);
    std::snprintf(expect, sizeof expect, "FO_%02d a.*\n", static_cast<int>(second.handle));
    EXPECT_EQ(log.lines()[1], expect);
    log.clear();
    // Closing sets the handle to -1, so its number is kept for the expected line.
    intptr_t h = first.handle;
    rz::TrackedFindClose(&first);
    EXPECT_EQ(first.handle, -1);
    rz::TrackedFindClose(&first);  // already closed: nothing
    rz::TrackedFindClose(&second);
    // One line for each real close: the slot was emptied by the second search, so neither matches.
    ASSERT_EQ(log.lines().size(), 2u);
    std::snprintf(expect, sizeof expect, "FC_%02d\n", static_cast<int>(h));
    EXPECT_EQ(log.lines()[0], expect);
}

TEST_F(Diag, DeleteByMaskRemovesTheMatchesOnly) {
    InTempFolder folder;
    CapturedLog log;
    rz::TraceMask = rz::kTraceFiles;
    std::string q = folder.path() + "queue/";
    ASSERT_EQ(mkdir(q.c_str(), 0700), 0);
    rztest::WriteFileBytes(q + "1.x", "1");
    rztest::WriteFileBytes(q + "2.X", "2");
    rztest::WriteFileBytes(q + "1.d", "d");
    EXPECT_EQ(rz::DeleteByMask((q + "*.x").c_str()), 0);
    EXPECT_FALSE(rztest::PathExists(q + "1.x"));
    EXPECT_FALSE(rztest::PathExists(q + "2.X"));
    EXPECT_TRUE(rztest::PathExists(q + "1.d"));
    EXPECT_NE(log.all().find("Mazu using mask " + q + "1.x 0 "), std::string::npos) << log.all();

    EXPECT_EQ(rz::DeleteByMask((q + "*.zzz").c_str()), 0);

    // A matching sub-folder cannot be removed as a file.
    ASSERT_EQ(mkdir((q + "sub.d").c_str(), 0700), 0);
    log.clear();
    // One failed deletion makes the result 1, yet 1.d must be gone whichever of the two entries
    // comes up first.
    EXPECT_EQ(rz::DeleteByMask((q + "*.d").c_str()), 1);
    EXPECT_FALSE(rztest::PathExists(q + "1.d"));
    EXPECT_TRUE(rztest::PathExists(q + "sub.d"));
    EXPECT_NE(log.all().find("Mazu using mask " + q + "sub.d -1 "), std::string::npos) << log.all();
}

TEST_F(Diag, OwnersCloseAndFreeThroughTheTrackedOperations) {
    InTempFolder folder;
    CapturedLog log;
    rz::TraceMask = rz::kTraceFiles | rz::kTraceMemory;
    rztest::WriteFileBytes(folder.path() + "a.txt", "a");
    void* p = nullptr;
    {
        rz::TrackedFile f("a.txt", plat::kRdOnly);
        ASSERT_TRUE(f.valid());
        // A moved-from owner holds nothing, so its destructor must not close again; a second close
        // would find the slot empty and add a line.
        rz::TrackedFile moved(std::move(f));
        EXPECT_FALSE(f.valid());
        rz::TrackedMemory m(16);
        ASSERT_TRUE(m.valid());
        p = m.get();
        rz::TrackedMemory other;
        other = std::move(m);
        EXPECT_EQ(other.get(), p);
    }
    // The file was closed once and matched its open; the memory freed once.
    ASSERT_EQ(log.lines().size(), 2u) << log.all();
    // 16 bytes show as 10, in hexadecimal.
    EXPECT_EQ(log.lines()[0], "MA_" + Hex8(p) + " 10\n");
    EXPECT_EQ(log.lines()[1], "MF_" + Hex8(p) + "\n");
    rz::TrackedFile none("missing.txt", plat::kRdOnly);
    EXPECT_FALSE(none.valid());
    // With nothing held there is nothing to close, and that counts as success.
    EXPECT_EQ(none.Close(), 0);
}

// A held text is freed once, by whoever holds it last; a text handed out
// (release) or never there (null, an empty slot) is not freed at all, and a
// slot given out for filling (Out) lets go of what it held first.
TEST_F(Diag, TrackedTextFreesWhatItHoldsOnce) {
    CapturedLog log;
    rz::TraceMask = rz::kTraceMemory;
    // Plain copies of the addresses, needed for the expected lines once the owners are gone.
    char* a = nullptr;
    char* b = nullptr;
    char* kept = nullptr;
    {
        rz::TrackedText empty;
        EXPECT_FALSE(empty);
        EXPECT_TRUE(empty == nullptr);
        // An empty owner reads as an empty text, so callers need no null check before using c_str.
        EXPECT_STREQ(empty.c_str(), "");
        rz::TrackedText text(rz::TrackedStrDup("abc"));
        ASSERT_TRUE(text);
        a = text.get();
        EXPECT_STREQ(text.c_str(), "abc");
        rz::TrackedText moved(std::move(text));
        EXPECT_FALSE(text);
        EXPECT_EQ(moved.get(), a);
        char** slot = moved.Out();  // frees "abc"
        EXPECT_EQ(*slot, nullptr);
        *slot = rz::TrackedStrDup("de");
        b = moved.get();
        rz::TrackedText handed(rz::TrackedStrDup("f"));
        kept = handed.release();
        EXPECT_FALSE(handed);
    }  // frees "de"
    // SA and MF for "abc", then SA for "de" and for "f", and the MF for "de" at the end of the
    // block. The released text adds no MF until it is freed after these checks.
    ASSERT_EQ(log.lines().size(), 5u) << log.all();
    EXPECT_EQ(log.lines()[0], "SA_" + Hex8(a) + " 4\n");
    EXPECT_EQ(log.lines()[1], "MF_" + Hex8(a) + "\n");
    EXPECT_EQ(log.lines()[2], "SA_" + Hex8(b) + " 3\n");
    EXPECT_EQ(log.lines()[3], "SA_" + Hex8(kept) + " 2\n");
    EXPECT_EQ(log.lines()[4], "MF_" + Hex8(b) + "\n");
    rz::TrackedFree(kept);
}

}  // namespace
