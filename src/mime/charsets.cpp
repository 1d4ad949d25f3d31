// charsets.cpp - the conversion tables between the store charset (code
// page 852) and ISO-8859-2 / Windows-1250, the ASCII transliteration and the
// code-3 output table.
//
// The tables between the store charset and the Internet charsets are the
// standard correspondence (charset_standard.inc, generated from iconv by
// scripts/gen_charset_tables.sh) with this module's own replacements for
// characters the target lacks or that the mail system's clients show
// badly (no-break space and degree sign become spaces, typographic quotes
// and dashes their ASCII forms).  They are built once, at compile time.
// Every other charset goes by character instead: code page 852's own
// character where it has one (charset_unicode.inc), else the letter without
// its accents, else "?"; a malformed sequence gives one "?".  UTF-8,
// ISO-8859-1 and US-ASCII are decoded here, all the others by the C
// library's converters (platform/charset_decoder.h); each charset name
// those know gets a kind number of its own, kept in a table of the process
// (bounded: only names the converters know enter it, in one spelling).
#include "mime/charsets.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/charset_decoder.h"

namespace rz {

namespace {

#include "mime/charset_standard.inc"
#include "mime/charset_unicode.inc"

// One exception to a standard table: the source byte and the byte to store for it. The source byte
// must be 0x80 or above, because Build subtracts 0x80 from it to get an index.
struct Replacement {
    uint8_t in;
    uint8_t out;
};

// Copies the standard table, then lays the replacements over it. The order matters: a replacement
// wins over the standard entry for the same byte, and a later replacement wins over an earlier
// one.
template <size_t N>
constexpr auto Build(const int16_t (&standard)[128], const Replacement (&replacements)[N]) {
    struct Table {
        uint8_t bytes[128];
    } table{};
    // A negative standard entry means no counterpart, and it becomes a space so that the text
    // keeps its length.
    for (int i = 0; i < 128; ++i) table.bytes[i] = standard[i] < 0 ? 0x20 : static_cast<uint8_t>(standard[i]);
    for (const Replacement& r : replacements) table.bytes[r.in - 0x80] = r.out;
    return table;
}

// Blanks the whole control range 0x80 to 0x9F, plus the no-break space (0xA0) and the degree sign
// (0xB0).
constexpr Replacement kIso2Replacements[] = {
    {0x80, 0x20}, {0x81, 0x20}, {0x82, 0x20}, {0x83, 0x20}, {0x84, 0x20}, {0x85, 0x20}, {0x86, 0x20},
    {0x87, 0x20}, {0x88, 0x20}, {0x89, 0x20}, {0x8A, 0x20}, {0x8B, 0x20}, {0x8C, 0x20}, {0x8D, 0x20},
    {0x8E, 0x20}, {0x8F, 0x20}, {0x90, 0x20}, {0x91, 0x20}, {0x92, 0x20}, {0x93, 0x20}, {0x94, 0x20},
    {0x95, 0x20}, {0x96, 0x20}, {0x97, 0x20}, {0x98, 0x20}, {0x99, 0x20}, {0x9A, 0x20}, {0x9B, 0x20},
    {0x9C, 0x20}, {0x9D, 0x20}, {0x9E, 0x20}, {0x9F, 0x20}, {0xA0, 0x20}, {0xB0, 0x20},
};

constexpr Replacement kStoreToIso2Replacements[] = {
    {0xB1, 0x7F}, {0xB3, 0x7C}, {0xAA, 0x20}, {0xAE, 0x20}, {0xAF, 0x20}, {0xB0, 0x20}, {0xB2, 0x20},
    {0xB4, 0x20}, {0xB9, 0x20}, {0xBA, 0x20}, {0xBB, 0x20}, {0xBC, 0x20}, {0xBF, 0x20}, {0xC0, 0x20},
    {0xC1, 0x20}, {0xC2, 0x20}, {0xC3, 0x20}, {0xC4, 0x20}, {0xC5, 0x20}, {0xC8, 0x20}, {0xC9, 0x20},
    {0xCA, 0x20}, {0xCB, 0x20}, {0xCC, 0x20}, {0xCD, 0x20}, {0xCE, 0x20}, {0xD9, 0x20}, {0xDA, 0x20},
    {0xDB, 0x20}, {0xDC, 0x20}, {0xDF, 0x20}, {0xF8, 0x20}, {0xFE, 0x20}, {0xFF, 0x20},
};

// One byte has to stand for one byte, so the ellipsis 0x85 becomes a single full stop. Results of
// 0x80 and above, such as 0xFE for the bullet 0x95, are store bytes and not ASCII.
constexpr Replacement kCp1250Replacements[] = {
    {0x80, 0x20}, {0x81, 0x20}, {0x82, 0x2C}, {0x83, 0x20}, {0x84, 0x22}, {0x85, 0x2E}, {0x86, 0x20},
    {0x87, 0x20}, {0x88, 0x20}, {0x89, 0x25}, {0x8B, 0x3C}, {0x90, 0x20}, {0x91, 0x27}, {0x92, 0x27},
    {0x93, 0x22}, {0x94, 0x22}, {0x95, 0xFE}, {0x96, 0x2D}, {0x97, 0x2D}, {0x98, 0x20}, {0x99, 0x20},
    {0x9B, 0x3E}, {0xA0, 0x20}, {0xA6, 0x7C}, {0xA9, 0x20}, {0xAC, 0x2D}, {0xAD, 0x2D}, {0xAE, 0x20},
    {0xB1, 0x20}, {0xB2, 0x2C}, {0xB4, 0x27}, {0xB5, 0x20}, {0xB6, 0x20}, {0xB7, 0xFA}, {0xB8, 0xF2},
    {0xBD, 0x22}, {0xF7, 0x3A}, {0xFF, 0x20},
};

// Being constexpr, these make Build run during compilation, so a replacement byte below 0x80 would
// index outside the table and stop the build.
constexpr auto kIso2Built = Build(kStandardIso2ToStore, kIso2Replacements);
constexpr auto kStoreIso2Built = Build(kStandardStoreToIso2, kStoreToIso2Replacements);
constexpr auto kCp1250Built = Build(kStandardCp1250ToStore, kCp1250Replacements);

// Converts a terminated text in place, byte for byte, so its length stays the same and no extra
// room is needed. A null text is ignored.
template <typename Fn>
void ConvertText(char* text, Fn convert) {
    if (!text) return;
    for (; *text; ++text) *text = static_cast<char>(convert(static_cast<uint8_t>(*text)));
}

// True when name begins with prefix; whatever follows is not looked at, so a closing quote does no
// harm. Case is folded for a to z only, independent of the locale.
bool PrefixNoCase(const char* name, unsigned long length, const char* prefix) {
    for (unsigned long i = 0; prefix[i]; ++i) {
        // The length is tested before the byte is read, so an unterminated name is not read past
        // its end. A name shorter than the prefix fails here.
        if (i >= length || !name[i]) return false;
        char a = name[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

// Spells a built table out as 128 constant initializers, since a plain array cannot be initialized
// from the array inside a struct. The extern declarations in the header give these const arrays
// external linkage.
#define RZ_TABLE(name, built) \
    const uint8_t name[128] = {BYTES16(built, 0), BYTES16(built, 16), BYTES16(built, 32), BYTES16(built, 48), \
                               BYTES16(built, 64), BYTES16(built, 80), BYTES16(built, 96), BYTES16(built, 112)}
#define B(t, i) t.bytes[i]
#define BYTES4(t, i) B(t, i), B(t, i + 1), B(t, i + 2), B(t, i + 3)
#define BYTES16(t, i) BYTES4(t, i), BYTES4(t, i + 4), BYTES4(t, i + 8), BYTES4(t, i + 12)

RZ_TABLE(kIso2ToStore, kIso2Built);
RZ_TABLE(kStoreToIso2, kStoreIso2Built);
RZ_TABLE(kCp1250ToStore, kCp1250Built);

#undef RZ_TABLE
#undef B
#undef BYTES4
#undef BYTES16

// Code page 852 to ASCII: letters lose their accents; every byte left as
// itself (box drawing, symbols, letters without a plain form) is kept.
const uint8_t kStoreToAscii[128] = {
    // 0x80
    0x80, 'u', 'e', 'a', 'a', 'u', 'c', 0x87, 'l', 'e', 'O', 'o', 'i', 'Z', 'A', 'C',
    // 0x90
    'E', 'L', 'l', 'o', 'o', 'L', 'l', 'S', 's', 'O', 'U', 'T', 't', 'L', 0x9E, 'c',
    // 0xA0
    'a', 'i', 'o', 'u', 'A', 'a', 'Z', 'z', 'E', 'e', 0xAA, 'z', 'C', 's', 0xAE, 0xAF,
    // 0xB0
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 'A', 'A', 'E', 'S', 0xB9, 0xBA, 0xBB, 0xBC, 'Z', 'z', 0xBF,
    // 0xC0
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 'A', 'a', 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    // 0xD0
    'd', 'D', 'D', 'E', 'd', 'N', 'I', 'I', 'e', 0xD9, 0xDA, 0xDB, 0xDC, 'T', 'U', 0xDF,
    // 0xE0
    'O', 0xE1, 'O', 'N', 'n', 'n', 'S', 's', 'R', 'U', 'r', 'U', 'y', 'Y', 't', 0xEF,
    // 0xF0
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 'u', 'R', 'r', 0xFE, 0xFF,
};

// The composer's code-3 output set.
const uint8_t kStoreToCode3[128] = {
    0x80, 0xC8, 0xD7, 0x81, 0xD1, 0xCA, 0x82, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8D, 0xF1, 0x8B,
    0xF7, 0xEB, 0xCB, 0xD0, 0xCD, 0xEC, 0xCC, 0x8C, 0x8F, 0xED, 0xE8, 0xF4, 0xD4, 0x90, 0x91, 0xC3,
    0xC1, 0xC9, 0xCF, 0xD5, 0x92, 0x93, 0xFA, 0xDA, 0x94, 0x95, 0xB4, 0xB5, 0xE3, 0xAD, 0xAE, 0xAF,
    0xB7, 0x99, 0x9A, 0xE7, 0xF6, 0xE1, 0x9B, 0xE5, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1, 0xA2, 0xE0,
    0xC2, 0xFB, 0xDB, 0xD6, 0xC7, 0xDF, 0xA3, 0xA4, 0xA5, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0x8E,
    0xB0, 0xB1, 0xE4, 0xB2, 0xC4, 0xEE, 0xE9, 0xB3, 0xC5, 0xE2, 0xC0, 0x96, 0x97, 0xB6, 0xEA, 0x98,
    0xEF, 0x84, 0xF0, 0xB8, 0xB9, 0xCE, 0xF3, 0xD3, 0xE6, 0xF5, 0xC6, 0xBA, 0xD9, 0xF9, 0xBB, 0xBC,
    0xBD, 0xFC, 0xBE, 0xDC, 0xBF, 0x83, 0xA6, 0xD8, 0xDD, 0xDE, 0xF8, 0xFD, 0xF2, 0xD2, 0x20, 0xFF,
};

uint8_t ToStoreFromIso2(uint8_t c) { return c < 0x80 ? c : kIso2ToStore[c - 0x80]; }
// The lambda picks the one-byte overload; the bare overloaded name could not be passed to the
// template. The other text versions below do the same.
void ToStoreFromIso2(char* text) { ConvertText(text, [](uint8_t c) { return ToStoreFromIso2(c); }); }
uint8_t FromStoreToIso2(uint8_t c) { return c < 0x80 ? c : kStoreToIso2[c - 0x80]; }
void FromStoreToIso2(char* text) { ConvertText(text, [](uint8_t c) { return FromStoreToIso2(c); }); }
uint8_t ToStoreFromCp1250(uint8_t c) { return c < 0x80 ? c : kCp1250ToStore[c - 0x80]; }
void ToStoreFromCp1250(char* text) { ConvertText(text, [](uint8_t c) { return ToStoreFromCp1250(c); }); }
uint8_t TransliterateToAscii(uint8_t c) { return c < 0x80 ? c : kStoreToAscii[c - 0x80]; }
void TransliterateToAscii(char* text) { ConvertText(text, [](uint8_t c) { return TransliterateToAscii(c); }); }

uint8_t ConvertByMode(int mode, uint8_t c) {
    if (mode == kConvertIso2) return ToStoreFromIso2(c);
    if (mode == kConvertCp1250) return ToStoreFromCp1250(c);
    return c;
}

// The same store byte gives different results by code: 0x82 becomes 'e' for codes 0 and 1, and
// 0xD7 for code 3 (entry 2 of its table).
uint8_t ConvertForOutput(int charsetCode, uint8_t c) {
    // Besides leaving ASCII alone, this keeps the index c - 0x80 in case 3 from going negative.
    if (c < 0x80) return c;
    switch (charsetCode) {
        case 0:
        case 1:
            return TransliterateToAscii(c);
        case 3:
            return kStoreToCode3[c - 0x80];
        case 4:
            return FromStoreToIso2(c);
        default:
            return c;
    }
}

void ConvertTextForOutput(int charsetCode, char* text) {
    ConvertText(text, [charsetCode](uint8_t c) { return ConvertForOutput(charsetCode, c); });
}

int CharsetToConversionModeN(const char* name, unsigned long length) {
    if (!name) return kConvertNone;
    // Only the opening quote has to be skipped, because the prefix test ignores what comes after
    // the charset name.
    if (length > 0 && name[0] == '"') {
        ++name;
        --length;
    }
    if (PrefixNoCase(name, length, "ISO-8859-2")) return kConvertIso2;
    if (PrefixNoCase(name, length, "Windows-1250")) return kConvertCp1250;
    return kConvertNone;
}

int CharsetToConversionMode(const char* name) {
    // The largest unsigned long serves as "no limit", so the terminating NUL ends the comparison.
    // A null name is passed on and gives kConvertNone.
    return CharsetToConversionModeN(name, name ? static_cast<unsigned long>(-1) : 0);
}

namespace {

// The longest charset name taken (IANA's names have at most 40 characters).
constexpr size_t kMaxCharsetName = 64;
// The most converted kinds; the C library knows fewer names than this.
constexpr size_t kMaxConvertedKinds = 2048;

// The name as the converters are asked for it: without one pair of double
// quotes, trailing blanks and an RFC 2231 "*language" suffix, in upper
// case; empty when it holds a character no charset name has.
std::string NormalisedCharset(const char* name, unsigned long length) {
    unsigned long n = 0;
    while (n < length && name[n]) ++n;
    if (n > 0 && name[0] == '"') {
        ++name;
        --n;
        if (n > 0 && name[n - 1] == '"') --n;
    }
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) --n;
    for (unsigned long i = 0; i < n; ++i)
        if (name[i] == '*') n = i;
    if (n == 0 || n > kMaxCharsetName) return std::string();
    std::string out(name, n);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("-_.:+()", c) != nullptr;
        if (!allowed || c == 0) return std::string();
    }
    return out;
}

struct ConvertedKinds {
    std::mutex lock;
    std::vector<std::string> names;  // index + kUnicodeConverted is the kind
};

ConvertedKinds& Kinds() {
    static ConvertedKinds kinds;
    return kinds;
}

int ConvertedKind(const std::string& name) {
    ConvertedKinds& kinds = Kinds();
    std::lock_guard<std::mutex> guard(kinds.lock);
    for (size_t i = 0; i < kinds.names.size(); ++i)
        if (kinds.names[i] == name) return kUnicodeConverted + static_cast<int>(i);
    if (kinds.names.size() >= kMaxConvertedKinds || !plat::CharsetKnown(name.c_str())) return kUnicodeNone;
    try {
        kinds.names.push_back(name);
    } catch (...) {
        return kUnicodeNone;
    }
    return kUnicodeConverted + static_cast<int>(kinds.names.size() - 1);
}

std::string ConvertedKindName(int kind) {
    ConvertedKinds& kinds = Kinds();
    std::lock_guard<std::mutex> guard(kinds.lock);
    size_t index = static_cast<size_t>(kind - kUnicodeConverted);
    return kind >= kUnicodeConverted && index < kinds.names.size() ? kinds.names[index] : std::string();
}

}  // namespace

int CharsetToUnicodeKindN(const char* name, unsigned long length) {
    if (!name || CharsetToConversionModeN(name, length) != kConvertNone) return kUnicodeNone;
    std::string n;
    try {
        n = NormalisedCharset(name, length);
    } catch (...) {
        return kUnicodeNone;
    }
    if (n.empty()) return kUnicodeNone;
    if (n == "UTF-8" || n == "UTF8") return kUnicodeUtf8;
    if (n == "ISO-8859-1" || n == "ISO_8859-1" || n == "ISO8859-1" || n == "LATIN1" || n == "US-ASCII" ||
        n == "ASCII")
        return kUnicodeLatin1;
    return ConvertedKind(n);
}

int CharsetToUnicodeKind(const char* name) {
    return CharsetToUnicodeKindN(name, name ? static_cast<unsigned long>(-1) : 0);
}

void CharsetDecoderCloser::operator()(plat::CharsetDecoder* decoder) const { plat::CloseCharsetDecoder(decoder); }

namespace {

// Code point to store byte for U+0080..U+017F (0 when code page 852 lacks
// it), built once at compile time from kStoreUnicode.
constexpr auto BuildLatinIndex() {
    // Zero can mark a missing character because the real entries are 0x80 and above.
    struct Index {
        uint8_t bytes[0x100];
    } index{};
    for (int i = 0; i < 128; ++i)
        if (kStoreUnicode[i] >= 0x80 && kStoreUnicode[i] < 0x180) index.bytes[kStoreUnicode[i] - 0x80] = static_cast<uint8_t>(0x80 + i);
    return index;
}
constexpr auto kLatinIndex = BuildLatinIndex();

}  // namespace

// Tries an exact store byte first and the unaccented letter second, so a character that code page
// 852 has keeps its accent.
uint8_t StoreFromUnicode(uint32_t codePoint) {
    if (codePoint < 0x80) return static_cast<uint8_t>(codePoint);
    if (codePoint < 0x180) {
        uint8_t b = kLatinIndex.bytes[codePoint - 0x80];
        // A miss does not end the search; it goes on to the folds below.
        if (b) return b;
    } else {
        // Code points from 0x180 up, such as box drawing, are outside the index and are looked for
        // one by one.
        for (int i = 0; i < 128; ++i)
            if (kStoreUnicode[i] == codePoint) return static_cast<uint8_t>(0x80 + i);
    }
    // Binary search over the half-open range lo to hi. It relies on kAsciiFolds being sorted by
    // ascending code; an entry out of order could be missed and give "?".
    size_t lo = 0, hi = sizeof kAsciiFolds / sizeof kAsciiFolds[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kAsciiFolds[mid].code == codePoint) return static_cast<uint8_t>(kAsciiFolds[mid].ascii);
        if (kAsciiFolds[mid].code < codePoint) lo = mid + 1;
        else hi = mid;
    }
    return '?';
}

char32_t UnicodeOfStoreByte(uint8_t byte) { return byte < 0x80 ? byte : kStoreUnicode[byte - 0x80]; }

int StoreByteOfUnicode(char32_t codePoint) {
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    for (int i = 0; i < 128; ++i)
        if (kStoreUnicode[i] == codePoint) return 0x80 + i;
    return -1;
}

namespace {

size_t ConvertUtf8(UnicodeToStore* state, const uint8_t* in, size_t n, uint8_t* out) {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = in[i];
        if (state->pending > 0) {
            if ((c & 0xC0) == 0x80) {
                state->codePoint = (state->codePoint << 6) | (c & 0x3F);
                if (--state->pending == 0) {
                    uint32_t cp = state->codePoint;
                    bool valid = cp >= state->minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
                    out[o++] = valid ? StoreFromUnicode(cp) : '?';
                }
                continue;
            }
            // A sequence cut short: one "?" for it, then this byte afresh.
            state->pending = 0;
            out[o++] = '?';
        }
        if (c < 0x80) {
            out[o++] = c;
        } else if ((c & 0xE0) == 0xC0) {
            state->codePoint = c & 0x1F;
            state->pending = 1;
            state->minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            state->codePoint = c & 0x0F;
            state->pending = 2;
            state->minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            state->codePoint = c & 0x07;
            state->pending = 3;
            state->minimum = 0x10000;
        } else {
            out[o++] = '?';
        }
    }
    return o;
}

// --- Text without a charset ---

size_t ConvertUnlabelled(UnicodeToStore* state, const uint8_t* in, size_t n, uint8_t* out) {
    size_t o = 0;
    auto release = [&]() {  // a sequence that is no character: its bytes as they are
        for (size_t k = 0; k < state->heldLength; ++k) out[o++] = state->held[k];
        state->heldLength = 0;
    };
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = in[i];
        if (state->heldLength > 0) {
            if ((c & 0xC0) == 0x80) {
                state->held[state->heldLength++] = c;
                if (state->heldLength == Utf8LeadLength(state->held[0])) {
                    long cp = Utf8Character(state->held, state->heldLength);
                    if (cp < 0) {
                        release();
                    } else {
                        out[o++] = StoreFromUnicode(static_cast<uint32_t>(cp));
                        state->heldLength = 0;
                    }
                }
                continue;
            }
            release();
        }
        if (Utf8LeadLength(c)) {
            state->held[0] = c;
            state->heldLength = 1;
        } else {
            out[o++] = c;
        }
    }
    return o;
}

// --- Charsets of the C library's converters ---

// Store bytes for decoded characters, never more than room of them (only a
// charset that gives several characters for one byte can reach it).
struct StoreOutput {
    uint8_t* out;
    size_t count;
    size_t room;
    void Put(uint8_t b) {
        if (count < room) out[count++] = b;
    }
};

bool OpenDecoder(UnicodeToStore* state) {
    if (state->decoder) return true;
    if (state->decoderFailed) return false;
    std::string name;
    try {
        name = ConvertedKindName(state->kind);
    } catch (...) {
    }
    state->decoder.reset(name.empty() ? nullptr : plat::OpenCharsetDecoder(name.c_str()));
    state->decoderFailed = !state->decoder;
    return !state->decoderFailed;
}

constexpr size_t kCharacterBatch = 64;

// Decodes bytes until they are used up or end inside a character; a byte
// that starts no character gives "?" and is passed over.  Returns how many
// bytes are left (the start of an unfinished character).  *consumed, when
// given, follows the bytes taken so far and caps the output at them (for
// a conversion in place).
size_t DecodeBytes(UnicodeToStore* state, const uint8_t* p, size_t left, StoreOutput& out, size_t* consumed) {
    uint32_t characters[kCharacterBatch];
    const uint8_t* start = p;
    while (left > 0) {
        size_t got = 0;
        int r = plat::DecodeCharset(state->decoder.get(), &p, &left, characters, kCharacterBatch, &got);
        if (consumed) out.room = *consumed + static_cast<size_t>(p - start);
        for (size_t k = 0; k < got; ++k) out.Put(StoreFromUnicode(characters[k]));
        if (r == plat::kCharsetIncomplete) break;
        if (r == plat::kCharsetInvalid || (r == plat::kCharsetOutputFull && got == 0)) {
            ++p;
            --left;
            if (consumed) out.room = *consumed + static_cast<size_t>(p - start);
            out.Put('?');
        }
    }
    if (consumed) *consumed += static_cast<size_t>(p - start);
    return left;
}

size_t ConvertWithDecoder(UnicodeToStore* state, const uint8_t* in, size_t n, uint8_t* out) {
    StoreOutput o{out, 0, n + kUnicodeOutputSlack};
    if (!OpenDecoder(state)) {
        // Cannot happen for a kind that was handed out, short of memory:
        // plain ASCII stays, every other byte becomes "?".
        for (size_t i = 0; i < n; ++i) o.Put(in[i] < 0x80 ? in[i] : '?');
        return o.count;
    }
    size_t at = 0;
    const size_t capacity = sizeof state->held;
    // An unfinished character of the last call, completed from this input.
    while (state->heldLength > 0) {
        uint8_t joined[2 * sizeof state->held];
        size_t held = state->heldLength;
        size_t add = n - at < capacity ? n - at : capacity;
        std::memcpy(joined, state->held, held);
        std::memcpy(joined + held, in + at, add);
        size_t rest = DecodeBytes(state, joined, held + add, o, nullptr);
        size_t taken = held + add - rest;
        if (taken >= held) {
            at += taken - held;
            state->heldLength = 0;
            break;
        }
        if (at + add == n && rest <= capacity) {
            // Still unfinished, and this input is all there is.
            std::memmove(state->held, joined + taken, rest);
            state->heldLength = rest;
            return o.count;
        }
        // Longer than any character: one "?", and on after its first byte.
        o.Put('?');
        std::memmove(state->held, state->held + taken + 1, held - taken - 1);
        state->heldLength = held - taken - 1;
    }
    while (at < n) {
        size_t rest = DecodeBytes(state, in + at, n - at, o, nullptr);
        at = n - rest;
        if (rest == 0) break;
        if (rest <= capacity) {
            std::memcpy(state->held, in + at, rest);
            state->heldLength = rest;
            break;
        }
        o.Put('?');
        ++at;
    }
    return o.count;
}

size_t FinishDecoder(UnicodeToStore* state, uint8_t* out) {
    size_t o = 0;
    if (!state->decoder) {
        state->heldLength = 0;
        return 0;
    }
    uint32_t characters[kCharacterBatch];
    size_t got = plat::FinishCharsetDecoder(state->decoder.get(), characters, kCharacterBatch);
    if (state->heldLength > 0) {
        out[o++] = '?';
        state->heldLength = 0;
    } else if (got > 0) {
        out[o++] = StoreFromUnicode(characters[0]);
    }
    return o;
}

// A whole text of a converted kind in place: the output is capped at the
// bytes taken so far, so it never overtakes the input still to be read.
size_t ConvertTextWithDecoder(UnicodeToStore* state, uint8_t* bytes, size_t length) {
    StoreOutput o{bytes, 0, 0};
    if (!OpenDecoder(state)) {
        o.room = length;
        for (size_t i = 0; i < length; ++i) o.Put(bytes[i] < 0x80 ? bytes[i] : '?');
        return o.count;
    }
    size_t consumed = 0;
    while (consumed < length) {
        size_t rest = DecodeBytes(state, bytes + consumed, length - consumed, o, &consumed);
        if (rest == 0) break;
        // The text ends inside a character: one "?" for it.
        o.room = length;
        o.Put('?');
        consumed = length;
    }
    o.room = length;
    uint32_t characters[kCharacterBatch];
    size_t got = plat::FinishCharsetDecoder(state->decoder.get(), characters, kCharacterBatch);
    for (size_t k = 0; k < got; ++k) o.Put(StoreFromUnicode(characters[k]));
    return o.count;
}

}  // namespace

size_t ConvertUnicodeToStore(UnicodeToStore* state, const uint8_t* in, size_t n, uint8_t* out) {
    if (state->kind == kUnicodeUtf8) return ConvertUtf8(state, in, n, out);
    if (state->kind == kUnicodeUnlabelled) return ConvertUnlabelled(state, in, n, out);
    if (state->kind >= kUnicodeConverted) return ConvertWithDecoder(state, in, n, out);
    for (size_t i = 0; i < n; ++i) out[i] = StoreFromUnicode(in[i]);
    return n;
}

size_t FinishUnicodeToStore(UnicodeToStore* state, uint8_t* out) {
    if (state->kind >= kUnicodeConverted) return FinishDecoder(state, out);
    if (state->kind == kUnicodeUnlabelled) {
        size_t n = state->heldLength;
        std::memcpy(out, state->held, n);
        state->heldLength = 0;
        return n;
    }
    if (state->pending == 0) return 0;
    state->pending = 0;
    out[0] = '?';
    return 1;
}

size_t ConvertUnicodeTextToStore(int kind, char* text, size_t length) {
    // Every character takes at least one input byte and gives one output
    // byte, and a malformed sequence gives one "?" (or its own bytes) for at
    // least one byte, so the output never overtakes the input.
    UnicodeToStore state;
    state.kind = kind;
    auto* bytes = reinterpret_cast<uint8_t*>(text);
    size_t o;
    if (kind >= kUnicodeConverted) {
        o = ConvertTextWithDecoder(&state, bytes, length);
    } else {
        o = ConvertUnicodeToStore(&state, bytes, length, bytes);
        o += FinishUnicodeToStore(&state, bytes + o);
    }
    if (o < length) text[o] = 0;
    return o;
}

}  // namespace rz
