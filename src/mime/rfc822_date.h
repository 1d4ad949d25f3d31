// rfc822_date.h - RFC 822 dates: parsing into the packed DOS date-time and
// formatting with the local zone offset.
//
// ParseRfc822Date keeps the time as written (the zone is ignored) and gives
// 0 for a text without a usable date.  The formatters write the zone offset
// that applied at the given local time (a message written in winter and sent
// in summer keeps its winter offset) and the hour with two digits.  The formatters write at most
// kRfc822DateSize bytes including the terminator.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace rz {

constexpr int kRfc822DateSize = 64;

// Packed: high 16 bits (year - 1980) * 512 + month * 32 + day, low 16 bits
// hour * 2048 + minute * 32 + second / 2.
uint32_t ParseRfc822Date(const char* text);
// "Mon, 1 Nov 1999 09:05:03 +0100"; fields are the local year, month 1-12,
// day, hour, minute, second.
void FormatRfc822Date(char* out, const BrokenDownTime& fields);
void FormatRfc822DateFromDos(char* out, uint32_t dosDateTime);
// Minutes to add to local time to get UTC (standard or daylight as now).
long ZoneBias();
// The same for the local time fields (standard or daylight as on that day);
// the bias of now when the fields name no time the calendar knows.
long ZoneBiasAt(const BrokenDownTime& fields);

}  // namespace rz
