// clock.cpp - calendar time, local time, the zone bias and the millisecond
// tick.
//
// Local time and the bias come from the C library's zone data (TZ and the
// zone files); the bias is what must be added to local time to reach UTC,
// so it is positive west of Greenwich and follows daylight saving time.  The
// tick is CLOCK_MONOTONIC in milliseconds cut to 32 bits, so it wraps every
// 49.7 days like the tick counter that callers compare with unsigned
// differences.  Tests shift calendar time and the tick through the seam; the
// shifts are atomics, safe to change while other threads read the clock.
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

std::atomic<long long> calendarShift{0};  // seconds added to the real clock
std::atomic<uint32_t> tickShift{0};       // milliseconds added to the tick

struct timespec RealNow() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += static_cast<time_t>(calendarShift.load(std::memory_order_relaxed));
    return ts;
}

void Fill(const struct tm& tm, long nanoseconds, SystemTime* time) {
    time->year = static_cast<uint16_t>(tm.tm_year + 1900);
    time->month = static_cast<uint16_t>(tm.tm_mon + 1);
    time->dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    time->day = static_cast<uint16_t>(tm.tm_mday);
    time->hour = static_cast<uint16_t>(tm.tm_hour);
    time->minute = static_cast<uint16_t>(tm.tm_min);
    time->second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    time->milliseconds = static_cast<uint16_t>(nanoseconds / 1000000);
}

}  // namespace

time_t Now() { return RealNow().tv_sec; }

void GetLocalTime(SystemTime* time) {
    if (!time) return;
    struct timespec ts = RealNow();
    struct tm tm = {};
    if (!LocalTimeOf(ts.tv_sec, &tm)) {
        *time = SystemTime{};
        return;
    }
    Fill(tm, ts.tv_nsec, time);
}

void GetUtcTime(SystemTime* time) {
    if (!time) return;
    struct timespec ts = RealNow();
    struct tm tm = {};
    if (!::gmtime_r(&ts.tv_sec, &tm)) {
        *time = SystemTime{};
        return;
    }
    Fill(tm, ts.tv_nsec, time);
}

// The zone is read again only when TZ changed since the last time (tzset
// on every call reads /etc/localtime each time, several times per message).
// Plain static storage: the library's unload at exit still converts times
// after the C++ static objects are gone.
void RefreshZone() {
    static std::mutex* zoneLock = new std::mutex;
    static bool read = false;
    static char zone[512];  // "=" + TZ as last read, "" without TZ
    const char* tz = std::getenv("TZ");
    char now[sizeof zone] = "";
    if (tz) std::snprintf(now, sizeof now, "=%s", tz);
    std::lock_guard<std::mutex> hold(*zoneLock);
    if (read && std::strcmp(now, zone) == 0) return;
    ::tzset();
    read = true;
    std::memcpy(zone, now, sizeof zone);
}

bool LocalTimeOf(time_t t, struct tm* out) {
    if (!out) return false;
    RefreshZone();
    return ::localtime_r(&t, out) != nullptr;
}

time_t MakeLocalTime(struct tm* local) {
    if (!local) return -1;
    RefreshZone();
    return ::mktime(local);
}

long ZoneBiasMinutes() {
    struct tm tm = {};
    if (!LocalTimeOf(Now(), &tm)) return 0;
    return -tm.tm_gmtoff / 60;
}

uint32_t TickCount() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms) + tickShift.load(std::memory_order_relaxed);
}

void SleepMs(unsigned milliseconds) {
    // 0 gives up the rest of the time slice, as a zero sleep does on
    // Windows; a zero nanosleep may return without letting anyone run.
    if (milliseconds == 0) {
        ::sched_yield();
        return;
    }
    struct timespec request;
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

void SetClockForTest(time_t when) {
    if (when == 0) {
        calendarShift.store(0);
        return;
    }
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    calendarShift.store(static_cast<long long>(when) - static_cast<long long>(ts.tv_sec));
}

// The tick runs milliseconds ahead of the real one from now on (0: no more).
void AdvanceTickForTest(uint32_t milliseconds) { tickShift.store(milliseconds); }

}  // namespace plat
