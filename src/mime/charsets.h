// charsets.h - byte conversions between the store charset (code page 852)
// and the charsets of Internet mail (ISO-8859-2, Windows-1250; every other
// charset the C library's converters know by character), the
// transliteration to ASCII, the composer's output conversions and the
// charset-name test that selects a decoder's conversion mode.
//
// Bytes 0x00 to 0x7F are never changed; each byte 0x80 to 0xFF goes
// through a 128-entry table indexed by (byte - 0x80).  Characters that the
// target set lacks become a space or a look-alike, never a lost byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plat {
struct CharsetDecoder;
}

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

// Charsets converted into the store charset by character rather than by
// byte: each character becomes its code page 852 byte, else its
// accent-stripped ASCII letter, else "?".  UTF-8, ISO-8859-1 and US-ASCII
// are converted here; every other charset that the C library's converters
// know (KOI8-R, Windows-1252, GB2312, UTF-7, ...) goes through them, under a
// kind of its own from kUnicodeConverted on.  ISO-8859-2 and Windows-1250
// keep their byte tables and are no kind.
constexpr int kUnicodeNone = 0;
constexpr int kUnicodeUtf8 = 1;    // UTF-8
constexpr int kUnicodeLatin1 = 2;  // ISO-8859-1 and US-ASCII (bytes are code points)
// Text without a charset: UTF-8 where its bytes form UTF-8 characters, any
// other byte unchanged (old mail in a local 8-bit charset stays as it was).
constexpr int kUnicodeUnlabelled = 3;
constexpr int kUnicodeConverted = 16;

// The kind of a charset name (either case; one pair of double quotes,
// trailing blanks and an RFC 2231 "*language" suffix ignored): kUnicodeUtf8
// for "UTF-8"/"UTF8", kUnicodeLatin1 for "ISO-8859-1", "ISO_8859-1",
// "Latin1", "US-ASCII", "ASCII", kUnicodeNone for the names
// CharsetToConversionMode recognises, for an empty name and for a charset
// the C library does not know, else a converted kind (the same one for
// every spelling of one name).
int CharsetToUnicodeKind(const char* name);
int CharsetToUnicodeKindN(const char* name, unsigned long length);
// The store byte for a Unicode code point (as described above).
uint8_t StoreFromUnicode(uint32_t codePoint);
// Code page 852 itself: the character of a store byte, and the store byte
// of a character (-1 when code page 852 has none; no look-alike).
char32_t UnicodeOfStoreByte(uint8_t byte);
int StoreByteOfUnicode(char32_t codePoint);

struct CharsetDecoderCloser {
    void operator()(plat::CharsetDecoder* decoder) const;
};

// Streaming conversion into the store charset; a character may be split
// across calls.  A malformed sequence gives one "?" (kUnicodeUnlabelled:
// its bytes unchanged) and decoding resumes at the next byte that can start
// a character.  Set kind before the first call; the state owns the
// converter it opens.
struct UnicodeToStore {
    int kind = kUnicodeNone;
    uint32_t codePoint = 0;
    int pending = 0;   // continuation bytes still expected
    uint32_t minimum = 0;
    // The bytes of a character not yet complete (converted kinds and
    // kUnicodeUnlabelled).
    uint8_t held[16] = {};
    size_t heldLength = 0;
    std::unique_ptr<plat::CharsetDecoder, CharsetDecoderCloser> decoder;
    bool decoderFailed = false;
};
// Room that ConvertUnicodeToStore may need beyond its input's length.
constexpr size_t kUnicodeOutputSlack = 4;
// Converts n bytes into out (room for n + kUnicodeOutputSlack bytes; never
// more are written); returns the number of bytes stored.
size_t ConvertUnicodeToStore(UnicodeToStore* state, const uint8_t* in, size_t n, uint8_t* out);
// Ends the text: an unfinished character gives "?" (kUnicodeUnlabelled: its
// bytes unchanged), a character that the charset held back comes out, and
// the next text starts afresh.  out holds 1 byte (4 for
// kUnicodeUnlabelled); returns the number of bytes stored.
size_t FinishUnicodeToStore(UnicodeToStore* state, uint8_t* out);
// A whole text in place (the result is never longer); returns its length.
size_t ConvertUnicodeTextToStore(int kind, char* text, size_t length);

}  // namespace rz
