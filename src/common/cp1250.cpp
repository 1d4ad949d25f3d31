// cp1250.cpp - conversions between Windows-1250 and UTF-8 at run time.
//
// Used where module texts leave for a UTF-8 world (the command line) and
// where UTF-8 input must become a module text.  Bytes that Windows-1250
// leaves undefined, malformed UTF-8 and code points it lacks become '?'.
#include "common/cp1250.h"

#include <cstdint>

namespace rz {

namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

void AppendUtf8(std::string* out, char32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf8FromCp1250(const char* text) {
    std::string out;
    if (!text) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x80) {
            out.push_back(static_cast<char>(*p));
            continue;
        }
        char16_t cp = cp1250_detail::kHigh[*p - 0x80];
        if (cp == 0)
            out.push_back('?');
        else
            AppendUtf8(&out, cp);
    }
    return out;
}

std::string Cp1250FromUtf8(const char* text) {
    std::string out;
    if (!text) return out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c >= 0xC2 && c < 0xE0) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c < 0xF0) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c < 0xF5) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out.push_back('?');
            ++p;
            continue;
        }
        int taken = 0;
        while (taken < extra && Continuation(p[1 + taken])) {
            cp = (cp << 6) | (p[1 + taken] & 0x3F);
            ++taken;
        }
        p += 1 + taken;
        if (taken < extra) {
            out.push_back('?');
            continue;
        }
        if (cp < 0x80) {
            // An overlong form is not a character of its own.
            out.push_back(extra == 0 ? static_cast<char>(cp) : '?');
            continue;
        }
        out.push_back(cp1250_detail::ByteOf(cp));
    }
    return out;
}

}  // namespace rz
