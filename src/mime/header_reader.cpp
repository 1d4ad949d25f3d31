// header_reader.cpp - head parsing into header lines, lookups and the
// readers of header values.
//
// A head read from a file or memory keeps at most kHeadKeepMax bytes of
// names and values; lines beyond that are still read (so the reader ends at
// the body) but not kept, and one log line says so.  A hostile head can thus
// never take unbounded memory.
#include "mime/header_reader.h"

#include <cstring>
#include <new>

#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "mime/padded_boundary.h"
#include "mime/tracked_copy.h"

namespace rz {

namespace {

// Turns the head of a message or part into a list of name and value lines, then answers questions
// about that list. The file and memory readers feed one shared loop, which hands each line to
// ParseLine until an empty line ends the head; ParseLine either adds a header line or joins a
// continuation to the last one. Lookups scan the list in order, and the content type and MIME
// version readers work on copies with comments removed. Lines belong to the list, while results
// handed out through char** belong to the caller.
constexpr size_t kHeadKeepMax = 1024 * 1024;
// Stands in as the first header when a head opens with a continuation line, so that the line has a
// value to be joined to.
const char kDummyName[] = "X-Dummy";
const char kDummyValue[] = "Dummy header to account for the following continuation line:";
const char kNoMimeVersion[] = "MIME version not specified";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char* CopyN(const char* text, size_t n) { return TrackedCopyN(text, n); }

char* Copy(const char* text) { return CopyN(text, std::strlen(text)); }

bool EqualNoCase(const char* a, const char* b) { return CompareNoCase(a, b) == 0; }

// Removes spaces and tabs at both ends, in place.
void TrimBlanks(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && IsBlank(text[n - 1])) --n;
    // Cutting the end first makes an all-blank text empty, so the scan from the front stops at
    // once on the terminator. With "  a " n is 3 and start is 2, and the move takes 2 bytes, the
    // letter and its terminator.
    text[n] = 0;
    size_t start = 0;
    while (IsBlank(text[start])) ++start;
    if (start) std::memmove(text, text + start, n - start + 1);
}

// Gives a line that owns its own copies of both texts, or null with nothing left allocated. The
// stored valueLength must stay equal to the text length, because Continue appends at that offset
// without measuring the value.
HeaderLine* NewHeaderLine(const char* name, size_t nameLength, const char* value, size_t valueLength) {
    void* memory = TrackedMalloc(sizeof(HeaderLine));
    if (!memory) return nullptr;
    auto* line = new (memory) HeaderLine();
    line->name = CopyN(name, nameLength);
    line->value = CopyN(value, valueLength);
    line->valueLength = static_cast<uint32_t>(valueLength);
    if (!line->name || !line->value) {
        FreeHeaderLine(line);
        return nullptr;
    }
    return line;
}

bool EnsureList(PtrList** list) {
    if (!*list) *list = CreateHeaderList();
    return *list != nullptr;
}

// Takes over the line in every case: the list owns it on success, and it is freed here on failure,
// so callers must not touch it after false.
bool AppendHeader(PtrList** list, HeaderLine* line) {
    if (!line) return false;
    if (!EnsureList(list) || !PtrListAdd(*list, line)) {
        FreeHeaderLine(line);
        return false;
    }
    return true;
}

// What one head parse carries from line to line: the bytes kept so far and
// the header line whose value buffer has spare room (its capacity), so that
// a long run of short continuation lines is joined in linear time.
struct HeadParse {
    size_t kept = 0;  // keeping stops at kHeadKeepMax
    HeaderLine* growing = nullptr;
    // Counts the terminator too, as it is compared with a need that includes it.
    size_t capacity = 0;
};

// Appends a continuation line to the last header line's value.  Within one
// head the value buffer grows by doubling; a single call (no head) takes
// exactly what it needs.
void Continue(HeaderLine* last, const char* line, size_t length, HeadParse* head) {
    size_t old = last->value ? last->valueLength : 0;
    size_t need = old + length + 1;
    // The spare room belongs to one line only; once another header has been added, last differs
    // from growing and a new buffer is made.
    if (head && head->growing == last && last->value && head->capacity >= need) {
        std::memcpy(last->value + old, line, length);
    } else {
        // With old 100 and a 10 byte line, need is 111 and the capacity becomes 200, so later
        // short lines fit without another copy. With old 10 and a 50 byte line, need is 61 and is
        // taken as it is.
        size_t capacity = head ? (need > 2 * old ? need : 2 * old) : need;
        char* joined = static_cast<char*>(TrackedMalloc(capacity));
        // The old value is released only after the copy, so when memory runs out the header keeps
        // what it had and just this continuation is lost.
        if (!joined) return;
        if (old) std::memcpy(joined, last->value, old);
        std::memcpy(joined + old, line, length);
        TrackedFree(last->value);
        last->value = joined;
        if (head) {
            head->growing = last;
            head->capacity = capacity;
        }
    }
    last->value[old + length] = 0;
    last->valueLength = static_cast<uint32_t>(old + length);
}

void CountKept(HeadParse* head, size_t bytes) {
    if (!head) return;
    head->kept += bytes;
    // Logged once per head, since ParseLine returns before counting again when the limit has been
    // reached.
    if (head->kept >= kHeadKeepMax)
        LogText("%s", CZ("Hlavička zásilky je příliš dlouhá, zbytek hlavičky se neukládá."));
}

// The rules of ParseHeaderLine; head (null for a single line) carries the
// state of a whole head.
int ParseLine(const char* line, PtrList** list, HeadParse* head);

// Reads lines (kLineMax characters) with readLine up to the empty line that
// ends the head (consumed); status 28 when the input ended first.
template <typename ReadLine>
void ParseHead(ReadLine readLine, PtrList** list, int* status) {
    *list = nullptr;
    *status = 0;
    char line[kLineMax + 1];
    HeadParse head;
    for (;;) {
        if (!readLine(line)) {
            *status = kHeaderEndedEarly;
            return;
        }
        // Only the empty line gives 1. Lines that are ignored or lost for want of memory give 0,
        // so reading still goes on to the body. The list stays null when no line called for one.
        if (ParseLine(line, list, &head) == 1) return;
    }
}

int ParseLine(const char* line, PtrList** list, HeadParse* head) {
    size_t length = std::strlen(line);
    if (length == 0) return 1;
    // Must come after the test for the empty line, or a head over the limit would never be seen to
    // end.
    if (head && head->kept >= kHeadKeepMax) return 0;

    // A line of blanks alone also counts as a continuation, not as the end of the head. The
    // leading blank is kept and so separates the joined pieces.
    if (IsBlank(line[0])) {
        if (!EnsureList(list)) return 0;
        if ((*list)->count == 0) {
            if (!AppendHeader(list, NewHeaderLine(kDummyName, sizeof(kDummyName) - 1, kDummyValue,
                                                  sizeof(kDummyValue) - 1)))
                return 0;
            if (head) head->kept += sizeof(kDummyName) + sizeof(kDummyValue);
        }
        auto* last = static_cast<HeaderLine*>((*list)->items[(*list)->count - 1]);
        Continue(last, line, length, head);
        CountKept(head, length);
        return 0;
    }

    // The scan stops at the last character at the latest, so a line without a colon fails the test
    // below. "Subject: Hi" stops at i = 7, giving a 7 byte name and the 2 byte value "Hi", and 11
    // is counted as kept.
    size_t i = 0;
    while (i + 1 < length && static_cast<unsigned char>(line[i]) >= 33 &&
           static_cast<unsigned char>(line[i]) <= 126 && line[i] != ':')
        ++i;
    while (IsBlank(line[i])) ++i;
    if (line[i] != ':') {
        LogText(CZ("Vadná řádka v hlavičce zásilky - řádka ignorována. ('%s')."), line);
        return 0;
    }
    size_t nameLength = i < static_cast<size_t>(kHeaderNameMax) ? i : kHeaderNameMax;
    const char* value = line + i + 1;
    while (IsBlank(*value)) ++value;
    size_t valueLength = std::strlen(value);
    if (valueLength > static_cast<size_t>(kHeaderValueMax)) valueLength = kHeaderValueMax;
    // A header with an empty name or value is dropped without a log line, so lookups treat it as
    // absent.
    if (nameLength == 0 || valueLength == 0) return 0;
    AppendHeader(list, NewHeaderLine(line, nameLength, value, valueLength));
    CountKept(head, nameLength + valueLength + 2);
    return 0;
}

}  // namespace

// Takes void* because the list calls it through freeItem.
void FreeHeaderLine(void* item) {
    auto* line = static_cast<HeaderLine*>(item);
    if (!line) return;
    TrackedFree(line->name);
    TrackedFree(line->value);
    TrackedFree(line);
}

PtrList* CreateHeaderList() {
    PtrList* list = PtrListCreate(16, 16);
    if (list) list->freeItem = FreeHeaderLine;
    return list;
}

int ParseHeaderLine(const char* line, PtrList** list) { return ParseLine(line, list, nullptr); }

void ParseHeaderFromFile(int file, BufferedFile* state, PtrList** list, int* status) {
    ParseHead([&](char* line) { return ReaderReadLine(file, line, state, kLineMax); }, list, status);
}

void ParseHeaderUntilBoundary(int file, BufferedFile* state, PtrList** list, int* status, const char* boundary) {
    ParseHead(
        [&](char* line) {
            // Must be taken before the read, as it is where the reader returns to if the line
            // proves to be a boundary.
            long before = ReaderTell(file, state);
            if (!ReaderReadLine(file, line, state, kLineMax)) return 0;
            if (PaddedBoundaryKind(line, boundary) != kNotBoundary) {
                // Left for the body: the head ends as at an empty line.
                ReaderSeek(file, state, before);
                line[0] = 0;
            }
            return 1;
        },
        list, status);
}

void ParseHeaderFromMemory(const char* text, MemoryText* state, PtrList** list, int* status) {
    ParseHead([&](char* line) { return MemReadLine(text, line, state, kLineMax); }, list, status);
}

// Start with -1 and pass the last result back in to visit repeated headers in order. A null list
// gives -1, so a head that produced no list can be searched too.
int FindNextHeader(const char* name, const PtrList* list, int index) {
    if (!name || !list) return -1;
    for (int i = index < 0 ? 0 : index + 1; i < list->count; ++i) {
        auto* line = static_cast<const HeaderLine*>(list->items[i]);
        if (line && line->name && EqualNoCase(line->name, name)) return i;
    }
    return -1;
}

int FindHeader(const char* name, const PtrList* list) { return FindNextHeader(name, list, -1); }

// Gives the first header of that name. The text still belongs to the list, and joining a
// continuation to that line replaces the buffer, so the pointer must not be held across further
// parsing.
const char* GetHeaderValue(const char* name, const PtrList* list) {
    int index = FindHeader(name, list);
    if (index < 0) return nullptr;
    return static_cast<const HeaderLine*>(list->items[index])->value;
}

// An absent header is success with a null *out; 0 means that the copy failed.
int CopyHeaderValue(char** out, const char* name, const PtrList* list) {
    *out = nullptr;
    const char* value = GetHeaderValue(name, list);
    if (!value) return 1;
    *out = Copy(value);
    return *out ? 1 : 0;
}

// Comments nest, so depth counts open parentheses: "a (b (c)) d" keeps only "a" and "d" with the
// blanks around them. Parentheses in quotes are text, quotes within a comment are dropped with it,
// and a stray ")" outside quotes is removed.
char* RemoveComments(const char* value) {
    size_t length = std::strlen(value);
    char* out = static_cast<char*>(TrackedMalloc(length + 1));
    if (!out) return nullptr;
    size_t n = 0;
    bool quoted = false;
    int depth = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = value[i];
        if (c == '"' && depth == 0) {
            quoted = !quoted;
            out[n++] = c;
        } else if (c == '(') {
            if (quoted)
                out[n++] = c;
            else
                ++depth;
        } else if (c == ')') {
            if (quoted)
                out[n++] = c;
            else if (depth > 0)
                --depth;
        } else if (depth == 0) {
            out[n++] = c;
        }
    }
    out[n] = 0;
    TrimBlanks(out);
    return out;
}

int CopyHeaderValueWithoutComments(char** out, const char* name, const PtrList* list) {
    *out = nullptr;
    const char* value = GetHeaderValue(name, list);
    if (!value) return 1;
    *out = RemoveComments(value);
    return *out ? 1 : 0;
}

// With no MIME-Version but a Content-Type present, the result is a fixed notice instead of a
// version, so callers must not expect a number. With neither header *out is null.
int GetMimeVersion(char** out, const PtrList* list) {
    if (!CopyHeaderValueWithoutComments(out, "MIME-Version", list)) return 0;
    if (!*out && FindHeader("Content-Type", list) >= 0) {
        *out = Copy(kNoMimeVersion);
        if (!*out) return 0;
    }
    return 1;
}

int GetContentType(char** out, const PtrList* list) {
    return CopyHeaderValueWithoutComments(out, "Content-Type", list);
}

int GetContentTypeMajor(char** out, const PtrList* list) {
    if (!GetContentType(out, list)) return 0;
    if (!*out) return 1;
    TrimBlanks(*out);
    // Quoted parts go before the cuts, so a "/" or ";" inside them cannot be taken for a
    // separator. Both cuts are needed: "text/plain" ends at the slash, while "text; charset=x"
    // ends at the semicolon.
    StripQuotedStrings(*out);
    if (char* slash = std::strchr(*out, '/')) *slash = 0;
    if (char* semicolon = std::strchr(*out, ';')) *semicolon = 0;
    TrimBlanks(*out);
    return 1;
}

int GetContentTypeMinor(char** out, const PtrList* list) {
    if (!GetContentType(out, list)) return 0;
    if (!*out) return 1;
    TrimBlanks(*out);
    StripQuotedStrings(*out);
    char* slash = std::strchr(*out, '/');
    // Without a slash there is no subtype, which is reported as null with success, unlike the 0
    // for lack of memory.
    if (!slash) {
        TrackedFree(*out);
        *out = nullptr;
        return 1;
    }
    // The source and target overlap, hence memmove; the added 1 carries the terminator along.
    std::memmove(*out, slash + 1, std::strlen(slash + 1) + 1);
    if (char* semicolon = std::strchr(*out, ';')) *semicolon = 0;
    TrimBlanks(*out);
    return 1;
}

int StripQuotedStrings(char* text) {
    // Empty text must leave here, because the scan starts at index 1 and would pass the
    // terminator.
    if (!text || !text[0]) return 1;
    size_t out = 1;
    bool quoted = false;
    for (size_t i = 1; text[i];) {
        char c = text[i];
        if (!quoted) {
            if (c == '"')
                quoted = true;
            else
                text[out++] = c;
            // The write position never passes the read position, so the text can be rewritten in
            // place. a"b\"c"d becomes ad: the escaped quote is skipped and does not close the
            // string.
            ++i;
        } else if (c == '\\') {
            ++i;
            if (text[i]) ++i;
        } else {
            if (c == '"') quoted = false;
            ++i;
        }
    }
    text[out] = 0;
    return quoted ? 0 : 1;
}

// For ";" in a="x;y";b the result is 7, as the one at index 4 is quoted. An unclosed quote hides
// the rest of the text, and a search for the quote character itself always gives -1.
int FindOutsideQuotes(const char* text, char c) {
    if (!text) return -1;
    bool quoted = false;
    for (size_t i = 0; text[i]; ++i) {
        char d = text[i];
        if (quoted) {
            if (d == '\\') {
                // Skips the escaped character, but not the terminator after a final backslash,
                // which would carry the loop past the end.
                if (text[i + 1]) ++i;
            } else if (d == '"') {
                quoted = false;
            }
            continue;
        }
        if (d == '"') {
            quoted = true;
            continue;
        }
        if (d == c) return static_cast<int>(i);
    }
    return -1;
}

int WriteHeaderLine(const HeaderLine* headerLine, int file, BufferedFile* state) {
    if (!headerLine || !headerLine->name) return 0;
    size_t n = std::strlen(headerLine->name);
    if (!WriterPutBytes(file, headerLine->name, static_cast<long>(n), state)) return 0;
    if (!WriterPutBytes(file, ": ", 2, state)) return 0;
    // A value joined from continuations goes out as one text, since Continue puts no line breaks
    // between the pieces.
    return WriterPutLine(file, headerLine->value ? headerLine->value : "", state);
}

// Strips inner whitespace as well as that at the ends, so "a b" becomes "ab". The caller owns the
// result, which is null when memory ran out.
char* RemoveWhitespace(const char* text) {
    size_t length = std::strlen(text);
    char* out = static_cast<char*>(TrackedMalloc(length + 1));
    if (!out) return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') out[n++] = text[i];
    out[n] = 0;
    return out;
}

}  // namespace rz
