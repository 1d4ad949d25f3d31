// header_params.cpp - parameters of structured header fields
// ("type/subtype; name=value; ..."), the boundary, the transfer encoding
// and the file name of a part (plain, RFC 2047 in quotes, or in the RFC 2231
// form name*=charset'language'%XX... with continuations name*0*=, name*1=).
//
// Parameters are separated by ";" outside double-quoted parts; a segment
// without "=" is skipped; names and values are trimmed of blanks, values
// keep their quotes (the callers that want them unquoted remove them).
#include "mime/header_params.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/text.h"
#include "mime/charsets.h"
#include "mime/encoded_words.h"
#include "mime/header_reader.h"
#include "mime/tracked_copy.h"

namespace rz {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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

namespace {

// Calls visit(name begin, name end, value begin, value end) for every
// "name=value" parameter of header (names and values trimmed of blanks,
// values with their quotes) until it returns false.
template <typename Visit>
void ForEachParam(const char* header, Visit visit) {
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
            const char* nameBegin = p;
            const char* nameEnd = equals;
            while (nameBegin < nameEnd && IsBlank(*nameBegin)) ++nameBegin;
            while (nameEnd > nameBegin && IsBlank(nameEnd[-1])) --nameEnd;
            const char* valueBegin = equals + 1;
            const char* valueEnd = segmentEnd;
            while (valueBegin < valueEnd && IsBlank(*valueBegin)) ++valueBegin;
            while (valueEnd > valueBegin && IsBlank(valueEnd[-1])) --valueEnd;
            if (!visit(nameBegin, nameEnd, valueBegin, valueEnd)) return;
        }
        p = segmentEnd;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" escapes of an RFC 2231 value undone (a malformed escape is kept).
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        int high = -1, low = -1;
        if (text[i] == '%' && i + 2 < text.size() && (high = HexDigit(text[i + 1])) >= 0 &&
            (low = HexDigit(text[i + 2])) >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// RFC 2231 keeps at most this many pieces of one continued value here.
constexpr int kMaxValuePieces = 128;

// The RFC 2231 form of a parameter (name*=charset'language'text, or the
// pieces name*0*=, name*1*=, name*2= ...) of header, decoded into the store
// charset; false when header has no such form of it.
bool ExtendedParam(const char* header, const char* paramName, std::string* value) {
    size_t nameLength = std::strlen(paramName);
    std::vector<std::string> pieces;
    std::vector<bool> encoded, present;
    ForEachParam(header, [&](const char* nb, const char* ne, const char* vb, const char* ve) {
        size_t n = static_cast<size_t>(ne - nb);
        if (n <= nameLength || nb[nameLength] != '*' || CompareNoCaseN(nb, paramName, nameLength) != 0) return true;
        const char* rest = nb + nameLength + 1;
        int index = 0;
        bool isEncoded = false;
        if (rest == ne) {
            isEncoded = true;  // name*=: one encoded piece
        } else {
            if (*rest < '0' || *rest > '9') return true;
            while (rest < ne && *rest >= '0' && *rest <= '9' && index < kMaxValuePieces) index = index * 10 + (*rest++ - '0');
            if (rest < ne && *rest == '*') {
                isEncoded = true;
                ++rest;
            }
            if (rest != ne || index >= kMaxValuePieces) return true;
        }
        // An encoded piece is a token by RFC 2231, but mailers quote it too.
        std::string text(vb, ve);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
        if (static_cast<size_t>(index) >= pieces.size()) {
            pieces.resize(static_cast<size_t>(index) + 1);
            encoded.resize(pieces.size());
            present.resize(pieces.size());
        }
        pieces[static_cast<size_t>(index)] = text;
        encoded[static_cast<size_t>(index)] = isEncoded;
        present[static_cast<size_t>(index)] = true;
        return true;
    });
    if (pieces.empty() || !present[0]) return false;
    std::string charset;
    std::string joined;
    for (size_t i = 0; i < pieces.size() && present[i]; ++i) {
        std::string piece = pieces[i];
        if (encoded[i]) {
            if (i == 0) {
                // charset'language' in front of the first encoded piece.
                size_t first = piece.find('\'');
                size_t second = first == std::string::npos ? std::string::npos : piece.find('\'', first + 1);
                if (second != std::string::npos) {
                    charset = piece.substr(0, first);
                    piece = piece.substr(second + 1);
                }
            }
            piece = PercentDecoded(piece);
        }
        joined += piece;
    }
    // Without a charset the bytes are taken as UTF-8 where they form it.
    int kind = charset.empty() ? kUnicodeUnlabelled : CharsetToUnicodeKind(charset.c_str());
    if (kind != kUnicodeNone) {
        joined.resize(ConvertUnicodeTextToStore(kind, &joined[0], joined.size()));
    } else if (int mode = CharsetToConversionMode(charset.c_str()); mode != 0) {
        for (char& c : joined) c = static_cast<char>(ConvertByMode(mode, static_cast<uint8_t>(c)));
    }
    // A file name keeps no control characters (a "%00" would also cut the
    // text short, and with it the name's extension).
    size_t kept = 0;
    for (char c : joined)
        if (static_cast<uint8_t>(c) >= 0x20 && c != 0x7F) joined[kept++] = c;
    joined.resize(kept);
    *value = joined;
    return true;
}

}  // namespace

int GetHeaderParam(const PtrList* list, const char* headerName, const char* paramName, char** value) {
    *value = nullptr;
    const char* header = GetHeaderValue(headerName, list);
    if (!header) return 0;
    ForEachParam(header, [&](const char* nb, const char* ne, const char* vb, const char* ve) {
        if (static_cast<size_t>(ne - nb) != std::strlen(paramName) ||
            CompareNoCaseN(nb, paramName, static_cast<size_t>(ne - nb)) != 0)
            return true;
        *value = TrackedCopyN(vb, static_cast<size_t>(ve - vb));  // null when memory ran out
        return false;
    });
    return 1;
}

int GetBoundary(const PtrList* list, char** boundary) {
    int found = GetHeaderParam(list, "Content-Type", "boundary", boundary);
    Unquote(*boundary);
    // Some mailers write every parameter in its RFC 2231 form
    // (boundary*=us-ascii''text), the boundary too.
    std::string extended;
    if (found && !*boundary && ExtendedParam(GetHeaderValue("Content-Type", list), "boundary", &extended))
        *boundary = TrackedCopyN(extended.data(), extended.size());  // null when memory ran out
    return found;
}

const char* GetTransferEncoding(const PtrList* list) { return GetHeaderValue("Content-transfer-encoding", list); }

int GetPartFileName(const PtrList* list, char** name) {
    *name = nullptr;
    const struct {
        const char* header;
        const char* param;
    } places[] = {{"Content-Type", "name"}, {"Content-Disposition", "filename"}};
    for (const auto& place : places) {
        const char* header = GetHeaderValue(place.header, list);
        if (!header) continue;
        char* raw = nullptr;
        GetHeaderParam(list, place.header, place.param, &raw);
        if (raw) {
            Unquote(raw);
            *name = DecodeHeaderName(raw);
            TrackedFree(raw);
            return 1;
        }
        // The RFC 2231 form, which most mailers use for names outside ASCII.
        std::string extended;
        if (ExtendedParam(header, place.param, &extended)) {
            *name = TrackedCopyN(extended.data(), extended.size());
            return 1;
        }
    }
    return 1;
}

}  // namespace rz
