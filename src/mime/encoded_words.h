// encoded_words.h - RFC 2047 encoded words in header texts: encoding of
// subjects and address display names for the outgoing composer, decoding of
// header texts into the store charset for the incoming side.
//
// Inside the post office texts are in the store charset (code page 852);
// encoded output carries the composer's charset (ConvertForOutput of the
// charset code) in Q encoding, folded so that no line exceeds 76 characters
// with the header name and ": " (the prefix length) on the first line.
// Decoding converts ISO-8859-2 and Windows-1250 words to the store charset
// by byte, words in any other charset the C library knows by character (a
// character the store lacks becomes its accent-stripped letter or "?"), and
// leaves the bytes of an unknown charset as decoded.  Control characters
// that come out of encoded words become blanks (file names: are dropped).
// Every result is a new TrackedMalloc'd text, null only when memory ran out.
#pragma once

#include <cstddef>

namespace rz {

// The text itself (a copy) when no byte is below 0x20 or above 0x7F, else
// the whole text as Q-encoded words.
char* EncodeHeaderText(const char* text, const char* charsetName, int prefixLength, int charsetCode);
// "Name <addr>" with the name quoted or encoded as needed; text after ">" is dropped.
char* EncodeAddress(const char* text, int prefixLength, const char* charsetName, int charsetCode);
// The value with its encoded words decoded (white space between adjacent
// words removed) in the store charset.
char* DecodeHeaderText(const char* value);
// The same for a file name: control characters of encoded words are dropped.
char* DecodeHeaderName(const char* value);

// One encoded word "=?charset?X?text?=" found at a position.
struct EncodedWord {
    const char* charset = nullptr;  // first character of the charset (not terminated)
    size_t charsetLength = 0;
    char letter = 0;                // 'Q', 'q', 'B' or 'b' as written
    const char* text = nullptr;     // the encoded text (not terminated)
    size_t textLength = 0;
    const char* end = nullptr;      // just after the closing "?="
};
// true when position starts an encoded word.
bool ParseEncodedWord(const char* position, EncodedWord* word);
// The decoded bytes of an encoded text (Q or B, either case; any other letter
// gives ""), each converted with the conversion mode (0, 1, 2).
char* DecodeWordText(const char* text, size_t length, char letter, int mode);

}  // namespace rz
