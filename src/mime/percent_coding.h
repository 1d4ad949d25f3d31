// percent_coding.h - URL-style percent escapes ("%" and two hex digits).
//
// Every result is a new TrackedMalloc'd text (null when memory ran out).
#pragma once

namespace rz {

// "%" with two hex digits (either case) becomes that byte; all else is copied.
char* PercentDecode(const char* text);
// Printable characters other than space " < > # % { } | \ ^ ~ [ ] ` are
// copied; every other byte becomes "%XX" (upper-case hex).
char* PercentEncode(const char* text);
// Bytes below 0x20, from 0x7F up, and space " < > # % { } | \ ^ ~ [ ] `
// become "%XX"; all others are copied.
char* UrlEscape(const char* text);

}  // namespace rz
