// charset_decoder.h - the C library's character set converters (iconv),
// turning text in any charset they know into Unicode code points.
//
// A decoder is opened by charset name; a name the library does not know
// gives none.  Names carrying the library's own option syntax ("//") are
// refused, so that only a charset name is ever looked up.  A decoder keeps
// the shift state of stateful charsets (ISO-2022-*, UTF-7) and the character
// that combining charsets (Windows-1258) hold back until the next one shows
// whether it combines; FinishCharsetDecoder hands that out and starts afresh.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

struct CharsetDecoder;

// The decoder, or null when the charset is not known (or memory ran out).
CharsetDecoder* OpenCharsetDecoder(const char* name);
void CloseCharsetDecoder(CharsetDecoder* decoder);
// Whether a decoder can be opened for name.
bool CharsetKnown(const char* name);

// Results of DecodeCharset.
constexpr int kCharsetDone = 0;        // all the input was taken
constexpr int kCharsetOutputFull = 1;  // out is full; call again for the rest
constexpr int kCharsetInvalid = 2;     // *in is at a byte that starts no valid sequence
constexpr int kCharsetIncomplete = 3;  // the input ends inside a sequence (*in at its start)

// Decodes from *in (*inLeft bytes) into out (room code points); advances
// *in and *inLeft past what was taken and sets *produced to the number of
// code points written.
int DecodeCharset(CharsetDecoder* decoder, const uint8_t** in, size_t* inLeft, uint32_t* out, size_t room,
                  size_t* produced);
// Ends a text: writes what the decoder still holds (at most room code
// points) and returns it to its initial state; the number written.
size_t FinishCharsetDecoder(CharsetDecoder* decoder, uint32_t* out, size_t room);

}  // namespace plat
