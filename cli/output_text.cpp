// output_text.cpp - see output_text.h.
#include "output_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/cp1250.h"
#include "common/text.h"
#include "mime/charsets.h"

namespace cli {

namespace {

// Bytes of the form 10xxxxxx continue a UTF-8 character: in C3 A9 the second byte matches.
// Counting the others therefore counts characters.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Ends at the first zero byte; text that may contain zeros needs Utf8FromStoreBytes with its
// explicit length.
std::string Utf8FromStore(const char* cp852) {
    if (cp852 == nullptr) return std::string();
    return Utf8FromStoreBytes(cp852, std::strlen(cp852));
}

std::string Utf8FromStoreBytes(const char* cp852, size_t length) {
    std::string out;
    out.reserve(length);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cp852);
    for (size_t i = 0; i < length; ++i) {
        if (p[i] < 0x80) out.push_back(static_cast<char>(p[i]));
        else rz::AppendUtf8(&out, rz::UnicodeOfStoreByte(p[i]));
    }
    return out;
}

// Records the first problem and returns false so that callers can return its result directly. A
// non-empty problem_ is also the failed state: Feed and Finish then refuse further work. Code
// point 0 means there is no character to name.
bool StoreTextEncoder::Fail(const char* what, char32_t codePoint) {
    char where[64];
    std::snprintf(where, sizeof where, "line %zu, column %zu: ", line_, column_);
    problem_ = where;
    if (codePoint != 0) {
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
        problem_ += name;
        // Controls below U+00A0 are named by number but not shown. Characters from U+10000 up are
        // shown as U+FFFD, while the number stays exact.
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

// Text may arrive in pieces cut anywhere: if C3 ends one call, it waits in pending_ until A9 opens
// the next. On failure, out keeps what was converted before the bad character.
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
            if (rz::Utf8LeadLength(c) == 0) return Fail("is not UTF-8 (a stray byte)", 0);
            pending_.push_back(static_cast<char>(c));
            continue;
        }
        if ((c & 0xC0) != 0x80) return Fail("is not UTF-8 (a character cut short)", 0);
        pending_.push_back(static_cast<char>(c));
        const auto* sequence = reinterpret_cast<const uint8_t*>(pending_.data());
        size_t need = rz::Utf8LeadLength(sequence[0]);
        // The lead byte says how many bytes belong together; nothing is decoded until that many
        // have arrived.
        if (pending_.size() < need) continue;
        long character = rz::Utf8Character(sequence, need);
        if (character < 0) return Fail("is not UTF-8 (an invalid sequence)", 0);
        auto cp = static_cast<char32_t>(character);
        int byte = rz::StoreByteOfUnicode(cp);
        if (byte < 0) return Fail("cannot be stored in code page 852", cp);
        out->push_back(static_cast<char>(byte));
        // Advances once per character, not per byte, and only after success, so a failure reports
        // the column of the offending character.
        ++column_;
        pending_.clear();
    }
    return true;
}

// Must follow the last Feed: only here does an incomplete final character become an error.
bool StoreTextEncoder::Finish() {
    if (!problem_.empty()) return false;
    if (!pending_.empty()) return Fail("is not UTF-8 (the text ends inside a character)", 0);
    return true;
}

// The two strings must be different objects, because cp852 is cleared before utf8 is read. problem
// may be null.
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
            // Stops at a lead byte, so no character is split, and leaves one column for the mark:
            // "abcdefg" at width 5 becomes "abcd~".
            if (kept + 1 == width) break;
            ++kept;
        }
        out.push_back(utf8[i]);
    }
    if (width > 0) out.push_back('~');
    return out;
}

std::string JsonString(const std::string& utf8) { return "\"" + JsonEscaped(utf8) + "\""; }

// The result is pure ASCII, because anything outside 0x20 to 0x7E is escaped. It carries no
// quotes; JsonString adds them.
std::string JsonEscaped(const std::string& utf8) {
    std::string out;
    char escape[16];
    for (size_t at = 0; at < utf8.size();) {
        char32_t cp = rz::NextUtf8Character(utf8.data(), utf8.size(), &at);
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
            // JSON escapes hold 16 bits, so higher characters become a surrogate pair: U+1F600
            // gives v = 0xF600 and the escapes d83d and de00.
            uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
            std::snprintf(escape, sizeof escape, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
            out += escape;
        }
    }
    return out;
}

// A null pointer becomes the JSON value null, while an empty text becomes an empty string.
std::string JsonStoreText(const char* cp852) {
    if (cp852 == nullptr) return "null";
    return JsonString(Utf8FromStore(cp852));
}

std::string PackedDateText(uint32_t packed) {
    if (packed == 0) return "-";
    // The high half holds year since 1980, month and day in 7, 4 and 5 bits; the low half holds
    // hour, minute and two-second units in 5, 6 and 5. 0x586F73C5 gives 2024-03-15 14:30:10.
    // Fields are not range-checked.
    unsigned date = packed >> 16, time = packed & 0xFFFF;
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
                  date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

std::string JsonPackedDate(uint32_t packed) {
    if (packed == 0) return "null";
    std::string text = PackedDateText(packed);
    // Replaces the space after the ten-character date. Years run from 1980 to 2107, so the
    // position is fixed; zero had to be handled first, as its text is just "-".
    text[10] = 'T';
    return "\"" + text + "\"";
}

}  // namespace cli
