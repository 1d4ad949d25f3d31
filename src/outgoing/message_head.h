// message_head.h - the head of an outgoing message while it is composed: a
// header line list (the HeaderLine records of the header reader, in
// insertion order) that grows one field at a time, and its writing.
//
// Values may hold folds (LF and a space) made by their writers; nothing else
// in a value may break a line, so texts taken from store files pass through
// HeadSafeText first.  Every operation that allocates returns false when
// memory ran out and then leaves the list as it was.
#pragma once

#include <cstdint>
#include <string>

#include "common/ptr_list.h"
#include "mime/buffered_file.h"

namespace rz {

// Appends the field name: value (copies of both).
bool AddHeader(PtrList* list, const char* name, const char* value);
// Appends separator and text to the value of the list's field at index.
bool AppendToHeader(PtrList* list, int index, const char* separator, const char* text);
// Every field as name, ": ", value and LF, then the empty line that ends the
// head.  false when the writer failed.
bool WriteHead(const PtrList* list, int file, BufferedFile* writer);

// The composer's charset codes (bytes 3-4 of the "mim" file) and what each
// makes of a store (code page 852) byte: 0, 1, 2 and 3 US-ASCII
// (transliterated; a character without an ASCII look-alike becomes "?"),
// 4 ISO-8859-2, 5 ISO-8859-1 (a character that set lacks transliterated,
// else "?").  Every other code leaves the byte as stored.  The text of a
// part labelled with a charset is thus always in that charset.  Code 3's
// own table gives the Czechoslovak KOI8 set, a charset without a MIME name
// that readers know: its text goes, like code 2's, as the US-ASCII its
// label names.
uint8_t OutputByte(int charsetCode, uint8_t c);
std::string OutputText(int charsetCode, const std::string& text);
// The plain form's ASCII: transliterated, "?" for what has no look-alike.
inline std::string AsciiText(const std::string& text) { return OutputText(0, text); }
// A store text in UTF-8.
std::string Utf8OfStore(const std::string& text);

// The text with every control character (below 0x20, and 0x7F) turned into
// a space, so that it can sit inside one head line.
std::string HeadSafeText(const std::string& text);
void MakeHeadSafe(char* text);

}  // namespace rz
