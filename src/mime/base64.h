// base64.h - base64 (RFC 2045) encoding of a file and decoding of a body
// part or a text.
//
// Encoding writes lines of 60 characters with the writer's line end.
// Decoding reads line by line up to a boundary line (trailing blanks
// allowed), converting each byte with the conversion mode (charsets.h);
// characters outside the alphabet are skipped and "=" ends the data.  Lines
// of any length are decoded whole (some senders write base64 without
// breaks).  Without "=", the data has ended after a line shorter than the
// first data line (or an empty line); the first line after that which is
// not base64 (a character outside the alphabet and "="), and any line of
// the form of a delimiter ("--" and a word) wherever it comes, ends the
// decoding and is left unread.  The part decoder never returns kDecodeBadInput: no input is
// refused, only cut short (kDecodeIncomplete).
#pragma once

#include <cstddef>

#include "mime/buffered_file.h"

namespace rz {

// Results of the part decoders (also quoted_printable.h, uuencode.h).
constexpr int kDecodeEnd = 0;              // end of input (base64: or stopped at "=")
constexpr int kDecodeBoundary = 1;         // stopped at "--" + boundary
constexpr int kDecodeClosingBoundary = 2;  // stopped at "--" + boundary + "--"
constexpr int kDecodeBadInput = -1;
constexpr int kDecodeIncomplete = -2;
constexpr int kDecodeWriteFailed = -3;

// Results of the file encoders (also quoted_printable.h).
enum EncodeResult : int {
    kEncodeOk = 0,
    kEncodeWriteFailed = 3,
};

// kEncodeOk, or kEncodeWriteFailed.
EncodeResult Base64EncodeFile(int in, BufferedFile* reader, int out, BufferedFile* writer);
// boundary may be null or empty.  kDecodeEnd, kDecodeBoundary,
// kDecodeClosingBoundary, kDecodeIncomplete (the input ended inside a
// group without "=") or kDecodeWriteFailed.  kDecodeEnd also when it
// stopped before a line that is not base64; the reader is then at that
// line's start.
int Base64DecodePart(int in, BufferedFile* reader, int out, BufferedFile* writer,
                     const char* boundary, int mode);
// Decodes text into buffer (at most size bytes, not terminated); *written
// gets the number of bytes stored when not null.  kDecodeEnd, or
// kDecodeIncomplete when the text ended with an incomplete group.
int Base64DecodeText(const char* text, char* buffer, size_t size, int mode, size_t* written = nullptr);
// The same over length characters of text.
int Base64DecodeTextN(const char* text, size_t length, char* buffer, size_t size, int mode,
                      size_t* written = nullptr);

}  // namespace rz
