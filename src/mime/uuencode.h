// uuencode.h - the traditional uuencode format: encoding of a file (the
// data lines; the caller writes "begin" and "end"), decoding of the data
// lines of a part, and the recognition of the "begin" line.
#pragma once

#include "mime/base64.h"
#include "mime/buffered_file.h"

namespace rz {

void UuencodeFile(int in, BufferedFile* reader, int out, BufferedFile* writer);
// Decoder result code (base64.h): kDecodeEnd at the zero-count line or a
// boundary, kDecodeBadInput at an empty line, kDecodeIncomplete when the
// input ended first, kDecodeWriteFailed when a write failed.
int UudecodePart(int in, BufferedFile* reader, int out, BufferedFile* writer,
                 const char* boundary, int mode);
// The file name of a "begin 644 name" line (new TrackedMalloc'd text), or
// null when the line is no begin line or names nothing usable.
char* UuBeginLine(const char* line);

}  // namespace rz
