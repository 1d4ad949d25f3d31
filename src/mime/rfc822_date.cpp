// rfc822_date.cpp - RFC 822 date texts to packed date-times and back.
//
// Parsing takes the date and time as written and ignores the zone, since
// the post office keeps the sender's wall-clock time.  Fields too large for
// their place in the packed layout are cut to its width so that one field
// never spills into another.
#include "mime/rfc822_date.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/text.h"
#include "platform/clock.h"

namespace rz {

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool IsWordBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

const char* SkipBreaks(const char* p) {
    while (*p && IsWordBreak(*p)) ++p;
    return p;
}

const char* WordEnd(const char* p) {
    while (*p && !IsWordBreak(*p)) ++p;
    return p;
}

// The decimal number at p (optional blanks first), 0 when there is none.
long NumberAt(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    long n = 0;
    while (p < end && IsDigit(*p) && n < 100000) n = n * 10 + (*p++ - '0');
    return n;
}

// 0 = Sunday, for any date of the Gregorian calendar.
int WeekdayOf(int year, int month, int day) {
    static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12) month = 1;
    if (month < 3) --year;
    long y = year;
    long w = (y + y / 4 - y / 100 + y / 400 + offsets[month - 1] + day) % 7;
    if (w < 0) w += 7;
    return static_cast<int>(w);
}

}  // namespace

uint32_t ParseRfc822Date(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p && !IsDigit(*p)) ++p;
    if (!*p) return 0;

    const char* end = WordEnd(p);
    long day = NumberAt(p, end);
    if (day <= 0) return 0;

    p = SkipBreaks(end);
    end = WordEnd(p);
    if (end - p != 3 || !IsLetter(p[0]) || !IsLetter(p[1]) || !IsLetter(p[2])) return 0;
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (Upper(p[0]) == Upper(kMonths[m][0]) && Upper(p[1]) == Upper(kMonths[m][1]) &&
            Upper(p[2]) == Upper(kMonths[m][2]))
            month = m + 1;
    if (month == 0) return 0;

    p = SkipBreaks(end);
    end = WordEnd(p);
    long year = NumberAt(p, end);
    size_t digits = 0;
    while (p + digits < end && IsDigit(p[digits])) ++digits;
    // Two-digit years: 00 to 49 are this century's, 50 to 99 the last one's
    // ("00" is 2000, not a missing year).
    if (digits == 2) year += year < 50 ? 2000 : 1900;
    if (year <= 0) return 0;

    long hour = 0, minute = 0, second = 0;
    p = end;
    const char* colon = std::strchr(p, ':');
    if (colon) {
        hour = NumberAt(SkipBreaks(p), colon);
        const char* rest = colon + 1;
        const char* colon2 = std::strchr(rest, ':');
        if (colon2) {
            minute = NumberAt(rest, colon2);
            second = NumberAt(colon2 + 1, colon2 + 1 + std::strlen(colon2 + 1));
        } else {
            minute = NumberAt(rest, rest + std::strlen(rest));
        }
    }

    uint32_t date = (static_cast<uint32_t>((year - 1980) & 127) << 9) | (static_cast<uint32_t>(month) << 5) |
                    static_cast<uint32_t>(day & 31);
    uint32_t time = (static_cast<uint32_t>(hour & 31) << 11) | (static_cast<uint32_t>(minute & 63) << 5) |
                    static_cast<uint32_t>((second / 2) & 31);
    return (date << 16) | time;
}

namespace {

// Days from 1 Jan 1970 to the date of the proleptic Gregorian calendar.
long DaysFromCivil(long year, long month, long day) {
    year -= month <= 2;
    long era = (year >= 0 ? year : year - 399) / 400;
    long yearOfEra = year - era * 400;
    long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

long ZoneBias() { return plat::ZoneBiasMinutes(); }

long ZoneBiasAt(const BrokenDownTime& fields) {
    struct tm local = {};
    local.tm_year = fields.year - 1900;
    local.tm_mon = fields.month - 1;
    local.tm_mday = fields.day;
    local.tm_hour = fields.hour;
    local.tm_min = fields.minute;
    local.tm_sec = fields.second;
    local.tm_isdst = -1;  // standard or daylight time as the zone's rules have it on that day
    time_t utc = plat::MakeLocalTime(&local);
    if (fields.month < 1 || fields.month > 12 || utc == static_cast<time_t>(-1)) return ZoneBias();
    long long asIfUtc = static_cast<long long>(DaysFromCivil(fields.year, fields.month, fields.day)) * 86400 +
                        fields.hour * 3600L + fields.minute * 60L + fields.second;
    long long bias = (static_cast<long long>(utc) - asIfUtc) / 60;
    // No zone is more than a day away from Greenwich.
    if (bias < -1440 || bias > 1440) return ZoneBias();
    return static_cast<long>(bias);
}

void FormatRfc822Date(char* out, const BrokenDownTime& fields) {
    int month = fields.month >= 1 && fields.month <= 12 ? fields.month : 1;
    long bias = ZoneBiasAt(fields);
    long magnitude = bias < 0 ? -bias : bias;
    // East of Greenwich (negative bias) is written with "+".
    // RFC 5322 writes the hour with two digits.
    std::snprintf(out, kRfc822DateSize, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld",
                  kWeekdays[WeekdayOf(fields.year, month, fields.day)], fields.day, kMonths[month - 1],
                  fields.year, fields.hour, fields.minute, fields.second, bias > 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
}

void FormatRfc822DateFromDos(char* out, uint32_t dosDateTime) {
    BrokenDownTime fields{};
    fields.year = static_cast<int16_t>(((dosDateTime >> 25) & 127) + 1980);
    fields.month = static_cast<int16_t>((dosDateTime >> 21) & 15);
    fields.day = static_cast<int16_t>((dosDateTime >> 16) & 31);
    fields.hour = static_cast<int16_t>((dosDateTime >> 11) & 31);
    fields.minute = static_cast<int16_t>((dosDateTime >> 5) & 63);
    fields.second = static_cast<int16_t>((dosDateTime & 31) * 2);
    FormatRfc822Date(out, fields);
}

}  // namespace rz
