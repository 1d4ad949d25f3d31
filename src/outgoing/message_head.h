// message_head.h - the head of an outgoing message while it is composed: a
// header line list (the HeaderLine records of the header reader, in
// insertion order) that grows one field at a time, and its writing.
//
// Values may hold folds (LF and a space) made by their writers; nothing else
// in a value may break a line, so texts taken from store files pass through
// HeadSafeText first.  Every operation that allocates returns false when
// memory ran out and then leaves the list as it was.
#pragma once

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

// The text with every control character (below 0x20, and 0x7F) turned into
// a space, so that it can sit inside one head line.
std::string HeadSafeText(const std::string& text);
void MakeHeadSafe(char* text);

}  // namespace rz
