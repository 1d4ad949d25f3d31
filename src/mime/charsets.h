// charsets.h - byte conversions between the store charset (code page 852)
// and the charsets of Internet mail (ISO-8859-2, Windows-1250; UTF-8,
// ISO-8859-1 and US-ASCII by character), the
// transliteration to ASCII, the composer's output conversions and the
// charset-name test that selects a decoder's conversion mode.
//
// Bytes 0x00 to 0x7F are never changed; each byte 0x80 to 0xFF goes
// through a 128-entry table indexed by (byte - 0x80).  Characters that the
// target set lacks become a space or a look-alike, never a lost byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rz {

// Decoder conversion modes.
constexpr int kConvertNone = 0;
constexpr int kConvertIso2 = 1;    // ISO-8859-2 to store
constexpr int kConvertCp1250 = 2;  // Windows-1250 to store

extern const uint8_t kIso2ToStore[128];
extern const uint8_t kStoreToIso2[128];
extern const uint8_t kCp1250ToStore[128];
extern const uint8_t kStoreToAscii[128];
extern const uint8_t kStoreToCode3[128];

uint8_t ToStoreFromIso2(uint8_t c);
void ToStoreFromIso2(char* text);
uint8_t FromStoreToIso2(uint8_t c);
void FromStoreToIso2(char* text);
uint8_t ToStoreFromCp1250(uint8_t c);
void ToStoreFromCp1250(char* text);
uint8_t TransliterateToAscii(uint8_t c);
void TransliterateToAscii(char* text);

// A decoder's conversion of one byte: mode 1 or 2 as above, anything else unchanged.
uint8_t ConvertByMode(int mode, uint8_t c);
// The composer's charset code: 0 and 1 transliterate to ASCII, 3 the code-3
// table, 4 store to ISO-8859-2, anything else unchanged.
uint8_t ConvertForOutput(int charsetCode, uint8_t c);
void ConvertTextForOutput(int charsetCode, char* text);

// 1 for a name starting "ISO-8859-2", 2 for "Windows-1250" (either case, one
// leading double quote skipped), else 0.
int CharsetToConversionMode(const char* name);
// The same for a name that is not terminated (length characters).
int CharsetToConversionModeN(const char* name, unsigned long length);

// Unicode charsets of Internet mail, converted into the store charset by
// character rather than by byte: each character becomes its code page 852
// byte, else its accent-stripped ASCII letter, else "?".
constexpr int kUnicodeNone = 0;
constexpr int kUnicodeUtf8 = 1;    // UTF-8
constexpr int kUnicodeLatin1 = 2;  // ISO-8859-1 and US-ASCII (bytes are code points)

// kUnicodeUtf8 for "UTF-8"/"UTF8", kUnicodeLatin1 for "ISO-8859-1",
// "ISO_8859-1", "Latin1", "US-ASCII", "ASCII" (either case, one pair of
// double quotes and trailing blanks ignored), else kUnicodeNone.
int CharsetToUnicodeKind(const char* name);
int CharsetToUnicodeKindN(const char* name, unsigned long length);
// The store byte for a Unicode code point (as described above).
uint8_t StoreFromUnicode(uint32_t codePoint);

// Streaming conversion of Unicode text into the store charset; a UTF-8
// sequence may be split across calls.  A malformed sequence gives one "?"
// and decoding resumes at the next byte that can start a character.
struct UnicodeToStore {
    int kind = kUnicodeNone;
    uint32_t codePoint = 0;
    int pending = 0;   // continuation bytes still expected
    uint32_t minimum = 0;
};
// Converts n bytes into out (room for n bytes; never more are written);
// returns the number of bytes stored.
size_t ConvertUnicodeToStore(UnicodeToStore* state, const uint8_t* in, size_t n, uint8_t* out);
// Ends the text: an unfinished sequence gives "?" (out holds 1 byte); 0 or 1.
size_t FinishUnicodeToStore(UnicodeToStore* state, uint8_t* out);
// A whole text in place (the result is never longer); returns its length.
size_t ConvertUnicodeTextToStore(int kind, char* text, size_t length);

}  // namespace rz
