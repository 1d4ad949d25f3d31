// quoted_printable.h - quoted-printable (RFC 2045) encoding of a file with
// the module's own line rules, and decoding of a body part.
//
// The encoder converts each byte with the composer's charset code first,
// escapes "=", control bytes, bytes above 0x7F, a "." at a line start (so
// that no line is taken for the SMTP end of data) and protects trailing
// white space with a soft break; its lines hold at most 75 characters before
// LF.  The decoder writes CR LF after every line not ending in a soft break,
// except the last line before a boundary: that line end belongs to the
// boundary (RFC 2046).  Lines of any length are decoded whole: a line
// longer than the line buffer is read in pieces and its escapes and
// trailing blanks are taken as if it had come at once.
#pragma once

#include "mime/base64.h"
#include "mime/buffered_file.h"

namespace rz {

// kEncodeOk, or kEncodeWriteFailed (base64.h).
EncodeResult QpEncodeFile(int in, BufferedFile* reader, int out, BufferedFile* writer, int charsetCode);
// Decoder result code (base64.h): kDecodeEnd, kDecodeBoundary,
// kDecodeClosingBoundary or kDecodeWriteFailed.
int QpDecodePart(int in, BufferedFile* reader, int out, BufferedFile* writer,
                 const char* boundary, int mode);

}  // namespace rz
