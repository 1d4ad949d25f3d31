// percent_coding.cpp - "%XX" escapes of URL-style texts.
#include "mime/percent_coding.h"

#include <cstring>

#include "common/diag.h"

namespace rz {

namespace {

// Turns texts into "%XX" form and back: both encoders share one escaping loop and differ only in
// the predicate they pass to it, while decoding is a separate single pass.
const char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsUnsafe(unsigned char c) { return std::strchr(" \"<>#%{}|\\^~[]`", c) != nullptr; }

char* Escape(const char* text, bool (*keep)(unsigned char)) {
    size_t length = std::strlen(text);
    // Room for the worst case, where every byte grows to three, plus the terminator.
    char* out = static_cast<char*>(TrackedMalloc(length * 3 + 1));
    if (!out) return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 0x80 up give table indexes 0 to 15 below: 0xE9 becomes
        // "%E9".
        auto c = static_cast<unsigned char>(text[i]);
        if (keep(c)) {
            out[n++] = static_cast<char>(c);
        } else {
            out[n++] = '%';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 15];
        }
    }
    out[n] = 0;
    return out;
}

bool KeepForPercent(unsigned char c) { return c >= 32 && c <= 126 && !IsUnsafe(c); }
// Accepts the same bytes as KeepForPercent, since both ranges are 32 to 126.
bool KeepForUrl(unsigned char c) { return c >= 0x20 && c < 0x7F && !IsUnsafe(c); }

}  // namespace

char* PercentDecode(const char* text) {
    size_t length = std::strlen(text);
    char* out = static_cast<char*>(TrackedMalloc(length + 1));
    if (!out) return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        int high, low;
        // The terminator is no hex digit, so the tests stop there and never read past it; a final
        // "%4" is copied unchanged.
        if (text[i] == '%' && (high = HexDigit(text[i + 1])) >= 0 && (low = HexDigit(text[i + 2])) >= 0) {
            out[n++] = static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out[n++] = text[i];
        }
    }
    out[n] = 0;
    return out;
}

char* PercentEncode(const char* text) { return Escape(text, KeepForPercent); }

char* UrlEscape(const char* text) { return Escape(text, KeepForUrl); }

}  // namespace rz
