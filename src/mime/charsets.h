// charsets.h - byte conversions between the store charset (code page 852)
// and the charsets of Internet mail (ISO-8859-2, Windows-1250), the
// transliteration to ASCII, the composer's output conversions and the
// charset-name test that selects a decoder's conversion mode.
//
// Bytes 0x00 to 0x7F are never changed; each byte 0x80 to 0xFF goes
// through a 128-entry table indexed by (byte - 0x80).  Characters that the
// target set lacks become a space or a look-alike, never a lost byte.
#pragma once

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

}  // namespace rz
