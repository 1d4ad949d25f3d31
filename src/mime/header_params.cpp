// header_params.cpp - parameters of structured header fields
// ("type/subtype; name=value; ..."), the boundary, the transfer encoding
// and the file name of a part.
//
// Parameters are separated by ";" outside double-quoted parts; a segment
// without "=" is skipped; names and values are trimmed of blanks, values
// keep their quotes (the callers that want them unquoted remove them).
#include "mime/header_params.h"

#include <cstring>

#include "common/diag.h"
#include "common/text.h"
#include "mime/encoded_words.h"
#include "mime/header_reader.h"
#include "mime/tracked_copy.h"

namespace rz {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Copy of [begin, end) without blanks at both ends.
char* TrimmedCopy(const char* begin, const char* end) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
    return TrackedCopyN(begin, static_cast<size_t>(end - begin));
}

// Length of text up to the first c outside quoted parts (whole length when none).
size_t SpanOutsideQuotes(const char* text, char c) {
    int at = FindOutsideQuotes(text, c);
    return at < 0 ? std::strlen(text) : static_cast<size_t>(at);
}

// Removes a surrounding pair of double quotes in place.
void Unquote(char* value) {
    if (!value || value[0] != '"') return;
    size_t n = std::strlen(value);
    size_t end = n >= 2 && value[n - 1] == '"' ? n - 1 : n;
    std::memmove(value, value + 1, end - 1);
    value[end - 1] = 0;
}

}  // namespace

int GetHeaderParam(const PtrList* list, const char* headerName, const char* paramName, char** value) {
    *value = nullptr;
    const char* header = GetHeaderValue(headerName, list);
    if (!header) return 0;
    const char* p = header;
    p += SpanOutsideQuotes(p, ';');
    while (*p == ';') {
        ++p;
        size_t segment = SpanOutsideQuotes(p, ';');
        const char* segmentEnd = p + segment;
        const char* equals = nullptr;
        bool quoted = false;
        for (const char* q = p; q < segmentEnd; ++q) {
            if (*q == '\\' && quoted && q + 1 < segmentEnd) {
                ++q;
            } else if (*q == '"') {
                quoted = !quoted;
            } else if (*q == '=' && !quoted) {
                equals = q;
                break;
            }
        }
        if (equals) {
            char* name = TrimmedCopy(p, equals);
            if (!name) return 1;
            bool match = CompareNoCase(name, paramName) == 0;
            TrackedFree(name);
            if (match) {
                *value = TrimmedCopy(equals + 1, segmentEnd);
                return 1;
            }
        }
        p = segmentEnd;
    }
    return 1;
}

int GetBoundary(const PtrList* list, char** boundary) {
    int found = GetHeaderParam(list, "Content-Type", "boundary", boundary);
    Unquote(*boundary);
    return found;
}

const char* GetTransferEncoding(const PtrList* list) { return GetHeaderValue("Content-transfer-encoding", list); }

int GetPartFileName(const PtrList* list, char** name) {
    *name = nullptr;
    char* raw = nullptr;
    if (!GetHeaderParam(list, "Content-Type", "name", &raw) || !raw)
        GetHeaderParam(list, "Content-Disposition", "filename", &raw);
    if (!raw) return 1;
    Unquote(raw);
    *name = DecodeHeaderText(raw);
    TrackedFree(raw);
    return 1;
}

}  // namespace rz
