// output_text.cpp - see output_text.h.
#include "output_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/cp1250.h"

namespace cli {

namespace {

// Decodes one UTF-8 sequence at text[*at]; a malformed one yields U+FFFD
// and consumes one byte.
char32_t NextCodePoint(const std::string& text, size_t* at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(*at);
    // need counts the continuation bytes that must follow the lead byte. The value 4 marks a byte
    // that cannot start a sequence: a stray continuation byte, or 0xF8 and above.
    size_t need = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (need == 0) {
        ++*at;
        return c;
    }
    if (need > 3 || *at + need >= text.size()) {  // not a lead byte, or cut short
        ++*at;
        return 0xFFFD;
    }
    // The mask strips the length bits from the lead byte. For 0xC4 0x8D, need is 1, so 0xC4 & 0x1F
    // leaves 4, and the loop makes (4 << 6) | 0x0D = U+010D.
    char32_t cp = c & (0x3F >> need);
    for (size_t i = 1; i <= need; ++i) {
        unsigned char k = byte(*at + i);
        if ((k & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded
            // afresh by the next call and a good character behind a damaged one is not lost.
            ++*at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (k & 0x3F);
    }
    static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // kLeast[need] is the smallest value that really needs that many continuation bytes. 0xC0 0x80
    // decodes to 0, below 0x80, and is refused as an overlong form; surrogates and values past
    // U+10FFFF are refused here too.
    if (cp < kLeast[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++*at;
        return 0xFFFD;
    }
    *at += need + 1;
    return cp;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The Unicode code points of code page 852's bytes 0x80..0xFF.
constexpr char16_t kCp852High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7, 0x0142, 0x00EB, 0x0150, 0x0151,
    0x00EE, 0x0179, 0x00C4, 0x0106, 0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x0104, 0x0105, 0x017D, 0x017E, 0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A, 0x015E, 0x2563, 0x2551, 0x2557,
    0x255D, 0x017B, 0x017C, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x0111, 0x0110, 0x010E, 0x00CB,
    0x010F, 0x0147, 0x00CD, 0x00CE, 0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161, 0x0154, 0x00DA, 0x0155, 0x0170,
    0x00FD, 0x00DD, 0x0163, 0x00B4, 0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};


}  // namespace

std::string Utf8FromStore(const char* cp852) {
    if (cp852 == nullptr) return std::string();
    return Utf8FromStoreBytes(cp852, std::strlen(cp852));
}

std::string Utf8FromStoreBytes(const char* cp852, size_t length) {
    std::string out;
    out.reserve(length);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cp852);
    for (size_t i = 0; i < length; ++i) {
        // ASCII is the same in both encodings. The table fills all 128 upper positions, so no byte
        // can fail: 0x9F takes index 31, U+010D.
        if (p[i] < 0x80) out.push_back(static_cast<char>(p[i]));
        else rz::AppendUtf8(&out, kCp852High[p[i] - 0x80]);
    }
    return out;
}

// Records the first problem with the current position and returns false, so that callers can
// return its result directly. A code point of 0 means there is no character to name, as with
// malformed bytes. The non-empty problem_ left here is also the flag that makes later calls of
// Feed and Finish fail at once.
bool StoreTextEncoder::Fail(const char* what, char32_t codePoint) {
    char where[64];
    std::snprintf(where, sizeof where, "line %zu, column %zu: ", line_, column_);
    problem_ = where;
    if (codePoint != 0) {
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
        problem_ += name;
        // Controls are named by number only, so that the message cannot carry them to a terminal.
        // A character above U+FFFF is drawn as U+FFFD, but its U+ number stays exact.
        if (codePoint >= 0xA0) {
            problem_ += " '";
            rz::AppendUtf8(&problem_, codePoint < 0x10000 ? codePoint : 0xFFFD);
            problem_ += "'";
        }
        problem_ += " ";
    }
    problem_ += what;
    pending_.clear();
    return false;
}

// Works as a byte-wise state machine: pending_ is empty between characters and otherwise holds the
// lead byte and the continuation bytes seen so far, which is how a character may span two calls.
// column_ moves on only when a character is complete, so a failure points at the character itself.
// What was converted before a failure stays in *out.
bool StoreTextEncoder::Feed(const char* utf8, size_t length, std::string* out) {
    if (!problem_.empty()) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (pending_.empty()) {
            if (c < 0x80) {
                out->push_back(static_cast<char>(c));
                if (c == '\n') {
                    ++line_;
                    column_ = 1;
                } else {
                    ++column_;
                }
                continue;
            }
            // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms,
            // and a lead above 0xF4 would pass U+10FFFF.
            if (c < 0xC2 || c > 0xF4) return Fail("is not UTF-8 (a stray byte)", 0);
            pending_.push_back(static_cast<char>(c));
            continue;
        }
        if ((c & 0xC0) != 0x80) return Fail("is not UTF-8 (a character cut short)", 0);
        pending_.push_back(static_cast<char>(c));
        unsigned char lead = static_cast<unsigned char>(pending_[0]);
        // Here need is the length of the whole sequence, lead byte included, unlike in
        // NextCodePoint; the mask and kLeast below are laid out for that count.
        size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (pending_.size() < need) continue;
        char32_t cp = lead & (0x7F >> need);
        for (size_t k = 1; k < need; ++k) cp = (cp << 6) | (static_cast<unsigned char>(pending_[k]) & 0x3F);
        static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return Fail("is not UTF-8 (an invalid sequence)", 0);
        // Searches the decoding table backwards, so both directions always agree: U+010D is found
        // at index 31 and becomes byte 0x9F.
        int byte = -1;
        for (int k = 0; k < 128 && byte < 0; ++k)
            if (kCp852High[k] == cp) byte = 0x80 + k;
        if (byte < 0) return Fail("cannot be stored in code page 852", cp);
        out->push_back(static_cast<char>(byte));
        ++column_;
        pending_.clear();
    }
    return true;
}

bool StoreTextEncoder::Finish() {
    if (!problem_.empty()) return false;
    if (!pending_.empty()) return Fail("is not UTF-8 (the text ends inside a character)", 0);
    return true;
}

// Finish runs only when Feed has succeeded, and catches a text ending inside a character. On
// false, *cp852 may hold the part converted before the problem and must not be used.
bool StoreFromUtf8(const std::string& utf8, std::string* cp852, std::string* problem) {
    StoreTextEncoder encoder;
    cp852->clear();
    if (encoder.Feed(utf8.data(), utf8.size(), cp852) && encoder.Finish()) return true;
    if (problem != nullptr) *problem = encoder.Problem();
    return false;
}

std::string Printable(const std::string& utf8, bool lines) {
    std::string out;
    out.reserve(utf8.size());
    // Going byte by byte is enough: in UTF-8 a value below 0x80 is never part of a longer
    // character, so a replacement cannot split one.
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(utf8[i]);
        if (lines && (u == '\n' || u == '\r')) {
            if (u == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
            out.push_back('\n');
        } else if (u == '\t') {
            out.push_back(' ');
        } else if (u < 0x20 || u == 0x7F) {
            out.push_back('?');
        } else {
            out.push_back(utf8[i]);
        }
    }
    return out;
}

std::string TerminalText(const char* cp1250, bool lines) {
    // Windows-1250 has no C1 controls: what needs care is C0 and DEL.
    return Printable(rz::Utf8FromCp1250(cp1250), lines);
}

std::string FitColumn(const std::string& utf8, size_t width) {
    // Count characters (lead bytes); every Windows-1250 character is one
    // terminal column wide.
    size_t chars = 0;
    for (unsigned char c : utf8) chars += IsContinuation(c) ? 0 : 1;
    if (chars <= width) return utf8 + std::string(width - chars, ' ');
    std::string out;
    size_t kept = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (!IsContinuation(c)) {
            // Stops at the lead byte of the character that would fill the last column, which is
            // left for the "~". With width 5, "abcdefg" becomes "abcd~".
            if (kept + 1 == width) break;
            ++kept;
        }
        out.push_back(utf8[i]);
    }
    if (width > 0) out.push_back('~');
    return out;
}

std::string JsonString(const std::string& utf8) { return "\"" + JsonEscaped(utf8) + "\""; }

// Each call decodes on its own, so a text escaped in pieces must be cut between characters; the
// halves of a split one would come out as U+FFFD.
std::string JsonEscaped(const std::string& utf8) {
    std::string out;
    char escape[16];
    for (size_t at = 0; at < utf8.size();) {
        char32_t cp = NextCodePoint(utf8, &at);
        if (cp == '"') out += "\\\"";
        else if (cp == '\\') out += "\\\\";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp == '\t') out += "\\t";
        else if (cp >= 0x20 && cp < 0x7F) out.push_back(static_cast<char>(cp));
        else if (cp < 0x10000) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            out += escape;
        } else {
            uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
            std::snprintf(escape, sizeof escape, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
            out += escape;
        }
    }
    return out;
}

std::string JsonStoreText(const char* cp852) {
    if (cp852 == nullptr) return "null";
    return JsonString(Utf8FromStore(cp852));
}

// The high half holds the year from 1980 (7 bits), month (4) and day (5); the low half holds hour
// (5), minute (6) and seconds halved (5). 0x586F53CA reads as 2024-03-15 10:30:20. The fields are
// not checked, so a month of 0 is printed as 00.
std::string PackedDateText(uint32_t packed) {
    if (packed == 0) return "-";
    unsigned date = packed >> 16, time = packed & 0xFFFF;
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
                  date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

std::string JsonPackedDate(uint32_t packed) {
    if (packed == 0) return "null";
    std::string text = PackedDateText(packed);
    // The year lies between 1980 and 2107, always four digits, so index 10 is the blank between
    // date and time.
    text[10] = 'T';
    return "\"" + text + "\"";
}

}  // namespace cli
