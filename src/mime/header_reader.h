// header_reader.h - the head of an Internet message (RFC 822) as a list of
// header lines, with lookups by name and the small readers of header values
// (comments, quoted strings, MIME-Version, Content-Type).
//
// ParseHeaderFromFile / ParseHeaderFromMemory read lines up to the empty
// line that ends the head (consumed); continuation lines are joined to the
// header before them, a continuation before any header is kept under the
// invented header "X-Dummy", a line without a colon is logged ("Vadná
// řádka v hlavičce zásilky - řádka ignorována. ('%s').") and skipped, a
// header with an empty value is dropped.  Names keep their spelling
// (trailing blanks included); lookups ignore ASCII case.  Names are cut at
// 255 characters, values taken from one line at 8191.
//
// The header list is a PtrList of HeaderLine records; its freeItem releases
// them, so PtrListDestroy releases the whole head.  Texts handed out by the
// Copy and Get...(&out) operations are TrackedMalloc'd and released by the
// caller with TrackedFree; those operations return 0 only when memory ran
// out.  The date operations and the percent coding live beside this file and
// are included here for the callers' convenience.
#pragma once

#include <cstdint>

#include "common/ptr_list.h"
#include "mime/buffered_file.h"
#include "mime/percent_coding.h"
#include "mime/rfc822_date.h"

namespace rz {

constexpr int kHeaderNameMax = 255;
constexpr int kHeaderValueMax = 8191;
constexpr int kHeaderEndedEarly = 28;  // status: the input ended before the empty line

struct HeaderLine {
    char* name = nullptr;
    char* value = nullptr;     // null when empty
    uint32_t valueLength = 0;  // characters in value
};

// A new, empty header list (capacity 16, grow step 16) whose freeItem
// releases HeaderLine records; null when memory runs out.
PtrList* CreateHeaderList();
void FreeHeaderLine(void* item);
inline HeaderLine* HeaderAt(const PtrList* list, int index) {
    return static_cast<HeaderLine*>(PtrListAt(list, index));
}

// 1 for an empty line (the end of the head), else 0.  *list is created at the
// first header line.
int ParseHeaderLine(const char* line, PtrList** list);
// *list = null until the first header line; *status 0 when the head ended with
// its empty line, 28 when the input ended first.  The reader is left at the
// first line of the body.
void ParseHeaderFromFile(int file, BufferedFile* state, PtrList** list, int* status);
void ParseHeaderFromMemory(const char* text, MemoryText* state, PtrList** list, int* status);
// ParseHeaderFromFile for the head of a body part: a boundary line of
// boundary (null or empty: none) also ends the head, and the reader is left
// at that line, so a part without the empty line after its head does not
// swallow the parts after it.
void ParseHeaderUntilBoundary(int file, BufferedFile* state, PtrList** list, int* status, const char* boundary);

int FindHeader(const char* name, const PtrList* list);                  // index or -1
int FindNextHeader(const char* name, const PtrList* list, int index);   // after index, or -1
const char* GetHeaderValue(const char* name, const PtrList* list);      // not a copy; null when absent

int CopyHeaderValue(char** out, const char* name, const PtrList* list);
int CopyHeaderValueWithoutComments(char** out, const char* name, const PtrList* list);
// The comment removal of CopyHeaderValueWithoutComments on any text; null when memory ran out.
char* RemoveComments(const char* value);

// "MIME version not specified" when there is no MIME-Version but a Content-Type.
int GetMimeVersion(char** out, const PtrList* list);
int GetContentType(char** out, const PtrList* list);
int GetContentTypeMajor(char** out, const PtrList* list);  // "text" of "text/plain; ..."
int GetContentTypeMinor(char** out, const PtrList* list);  // "plain"; null without "/"

// In place, from the second character on; 1 when no quoted string was left open.
int StripQuotedStrings(char* text);
// Offset of the first c outside quoted strings, -1 none, -2 no memory.
int FindOutsideQuotes(const char* text, char c);

// name, ":", a space, the value, the writer's line end; 1 when all was stored.
int WriteHeaderLine(const HeaderLine* headerLine, int file, BufferedFile* state);

// A copy without spaces, tabs, CR and LF; null when memory ran out.
char* RemoveWhitespace(const char* text);

}  // namespace rz
