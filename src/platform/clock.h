// clock.h - time as the module sees it: local broken-down time, calendar
// seconds, the zone bias and a 32-bit millisecond tick.  Tests move the clock
// through one seam (SetClockForTest, AdvanceTickForTest).
#pragma once

#include <cstdint>
#include <ctime>

namespace plat {

struct SystemTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

time_t Now();                          // calendar seconds since 1970
void GetLocalTime(SystemTime* time);   // local time of Now()
void GetUtcTime(SystemTime* time);
bool LocalTimeOf(time_t t, struct tm* out);
time_t MakeLocalTime(struct tm* local);   // mktime; -1 when invalid
// Minutes to add to local time to get UTC (positive west of Greenwich) now.
long ZoneBiasMinutes();
// Milliseconds since an arbitrary start, wrapping modulo 2^32.
uint32_t TickCount();
void SleepMs(unsigned milliseconds);  // 0: yields the rest of the time slice

// Test seam: Now() reports `when` (advancing with real time) until called
// with 0; the tick runs `milliseconds` ahead of the real one.
void SetClockForTest(time_t when);
void AdvanceTickForTest(uint32_t milliseconds);

}  // namespace plat
