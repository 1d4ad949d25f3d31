// Calendar and local time, the zone bias, the tick and the test seam.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace plat;

// Sets TZ for one test and restores it afterwards.
class ZoneScope {
public:
    // The old value is copied into saved_ before setenv runs, because setenv may invalidate the
    // pointer getenv returned. tzset then makes the C library take up the new zone.
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        // An unset TZ is remembered apart from an empty one, since restoring it as an empty string
        // would select UTC and not the system's zone.
        had_ = old != nullptr;
        if (old) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (had_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        // The clock seam is reset here too, so a test holding a ZoneScope needs no reset of its
        // own, even when an assertion leaves it early.
        SetClockForTest(0);
    }

private:
    bool had_ = false;
    std::string saved_;
};

const time_t kWinter = 1705320000;  // 2024-01-15 12:00:00 UTC, a Monday
const time_t kSummer = 1721044800;  // 2024-07-15 12:00:00 UTC

TEST(Clock, SeamMovesCalendarTime) {
    SetClockForTest(kWinter);
    time_t now = Now();
    // The clock runs on from the value set, so a range is checked and not one exact second.
    EXPECT_GE(now, kWinter);
    EXPECT_LT(now, kWinter + 60);
    SetClockForTest(0);
    EXPECT_GT(Now(), kSummer);  // the real clock again (this was written later)
}

TEST(Clock, ZoneBiasFollowsZoneAndDaylightTime) {
    struct Case {
        const char* zone;
        time_t when;
        long bias;
    } cases[] = {
        {"UTC0", kWinter, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kWinter, -60},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kSummer, -120},
        {"EST5EDT,M3.2.0,M11.1.0", kWinter, 300},
        {"EST5EDT,M3.2.0,M11.1.0", kSummer, 240},
        {"IST-5:30", kSummer, -330},
    };
    for (const Case& c : cases) {
        // The scope ends with each case and resets the clock, so every case sets its own time
        // again. The bias is UTC minus local time: 12:00 UTC is 13:00 in CET, giving -60, and
        // 07:00 in EST, giving 300.
        ZoneScope zone(c.zone);
        SetClockForTest(c.when);
        EXPECT_EQ(ZoneBiasMinutes(), c.bias) << c.zone << " " << c.when;
    }
}

TEST(Clock, LocalAndUtcBrokenDownTime) {
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    SetClockForTest(kSummer);
    SystemTime local, utc;
    GetLocalTime(&local);
    GetUtcTime(&utc);
    EXPECT_EQ(local.year, 2024);
    EXPECT_EQ(local.month, 7);
    EXPECT_EQ(local.day, 15);
    EXPECT_EQ(local.dayOfWeek, 1);  // Monday; Sunday is 0
    EXPECT_EQ(local.hour, 14);
    EXPECT_EQ(utc.hour, 12);
    EXPECT_LT(local.milliseconds, 1000);

    struct tm tm = {};
    ASSERT_TRUE(LocalTimeOf(kWinter, &tm));
    EXPECT_EQ(tm.tm_hour, 13);
    // tm_yday counts from 0, so January 15th is 14.
    EXPECT_EQ(tm.tm_yday, 14);
    // -1 leaves it to the conversion to find out whether daylight time applies.
    tm.tm_isdst = -1;
    EXPECT_EQ(MakeLocalTime(&tm), kWinter);
    struct tm shifted = {};
    // Years count from 1900 and months from 0, so this is January 2024.
    shifted.tm_year = 124;
    shifted.tm_mon = 0;
    shifted.tm_mday = 32;  // normalised to February 1st
    shifted.tm_hour = 13;
    shifted.tm_isdst = -1;
    // January 15th to February 1st is 17 days, with no change of daylight time between them.
    EXPECT_EQ(MakeLocalTime(&shifted), kWinter + 17 * 86400);
    EXPECT_EQ(shifted.tm_mon, 1);
    EXPECT_FALSE(LocalTimeOf(kWinter, nullptr));
    EXPECT_EQ(MakeLocalTime(nullptr), -1);
}

// The tick wraps modulo 2^32; unsigned differences stay right across it.
TEST(Clock, TickWrapsAround) {
    AdvanceTickForTest(0);
    uint32_t real = TickCount();
    // The offset cancels the tick just read: real + (0xFFFFFFF0 - real) is 0xFFFFFFF0.
    AdvanceTickForTest(0xFFFFFFF0u - real);  // 16 ms before the wrap
    uint32_t before = TickCount();
    EXPECT_GE(before, 0xFFFFFFF0u - 1000);
    SleepMs(40);
    uint32_t after = TickCount();
    EXPECT_LT(after, before);  // wrapped
    // From 0xFFFFFFF0, a sleep of 40 ms ends near 24, and 24 - 0xFFFFFFF0 modulo 2^32 is 40 again.
    uint32_t elapsed = after - before;
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 0x80000000u);
    AdvanceTickForTest(0);
    EXPECT_LT(TickCount() - real, 0x80000000u);
}

}  // namespace
