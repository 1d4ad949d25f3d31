// quoted_printable.cpp - quoted-printable encoding of files and decoding of
// parts.
//
// Encoder line rules: output collects in a line of at most 80 characters;
// after 72 or more a soft break ("=" LF) is written, so no line exceeds 75
// characters before its LF.  A hard line end after a space or tab is
// written as "=" LF LF, so that the blank survives transports that strip
// trailing white space; the same protection is given to blanks at the very
// end of the input.  A "." at the start of a line (not of the input) is
// written as =2E.
#include "mime/quoted_printable.h"

#include <cstring>
#include <string>

#include "mime/boundary_line.h"
#include "mime/charsets.h"

namespace rz {

namespace {

const char kHex[] = "0123456789ABCDEF";

constexpr int kSoftBreakAt = 72;

struct QpLine {
    char text[84];
    int n = 0;
    void Put(char c) { text[n++] = c; }
    void Escape(unsigned char c) {
        Put('=');
        Put(kHex[c >> 4]);
        Put(kHex[c & 15]);
    }
    bool EndsInBlank() const { return n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'); }
};

bool WriteOut(int out, BufferedFile* writer, QpLine* line) {
    bool ok = line->n == 0 || WriterPutBytes(out, line->text, line->n, writer);
    line->n = 0;
    return ok;
}

int DigitValue(char c) {  // letters beyond F count on from 16
    if (c >= '0' && c <= '9') return c - '0';
    return c - 'A' + 10;
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// DigitValue of each letter and digit (lower case as upper case), -1 for
// every other byte.
struct DigitTable {
    int8_t value[256];
};

constexpr DigitTable MakeDigitTable() {
    DigitTable t{};
    for (int c = 0; c < 256; ++c) t.value[c] = -1;
    for (int c = '0'; c <= '9'; ++c) t.value[c] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'Z'; ++c) {
        t.value[c] = static_cast<int8_t>(c - 'A' + 10);
        t.value[c + 32] = static_cast<int8_t>(c - 'A' + 10);
    }
    return t;
}

constexpr DigitTable kDigits = MakeDigitTable();

}  // namespace

EncodeResult QpEncodeFile(int in, BufferedFile* reader, int out, BufferedFile* writer, int charsetCode) {
    QpLine line;
    bool previousWasLf = false;
    bool pending = false;
    unsigned char pendingByte = 0;
    for (;;) {
        unsigned char c;
        if (pending) {
            c = pendingByte;
            pending = false;
        } else {
            if (!ReaderGetByte(in, &c, reader)) break;
            c = ConvertForOutput(charsetCode, c);
        }
        if (c == '\r') {
            unsigned char next;
            if (!ReaderGetByte(in, &next, reader)) {
                line.Escape('\r');
                previousWasLf = false;
                break;
            }
            next = ConvertForOutput(charsetCode, next);
            if (next != '\n') {
                line.Escape('\r');
                pending = true;
                pendingByte = next;
                previousWasLf = false;
                if (line.n >= kSoftBreakAt) {
                    line.Put('=');
                    line.Put('\n');
                    if (!WriteOut(out, writer, &line)) return kEncodeWriteFailed;
                }
                continue;
            }
            c = '\n';
        }
        if (c == '\n') {
            if (line.EndsInBlank()) {
                line.Put('=');
                line.Put('\n');
            }
            line.Put('\n');
            if (!WriteOut(out, writer, &line)) return kEncodeWriteFailed;
            previousWasLf = true;
            continue;
        }
        if (c == '\t') {
            line.Put('\t');
        } else if (c >= 0x20 && c <= 0x7F) {
            if (c == '=' || (c == '.' && previousWasLf))
                line.Escape(c);
            else
                line.Put(static_cast<char>(c));
        } else {
            line.Escape(c);
        }
        previousWasLf = false;
        if (line.n >= kSoftBreakAt) {
            line.Put('=');
            line.Put('\n');
            if (!WriteOut(out, writer, &line)) return kEncodeWriteFailed;
        }
    }
    if (line.EndsInBlank()) {
        line.Put('=');
        line.Put('\n');
    }
    if (!WriteOut(out, writer, &line)) return kEncodeWriteFailed;
    return WriterFlush(out, writer) ? kEncodeOk : kEncodeWriteFailed;
}

namespace {

// Decodes n characters of a line into decoded + m and returns the new end.
// At the end of a line (lineEnd), a "=" as its last character is a soft
// line break (*softBreak); a piece of a longer line never ends in an escape
// (its caller holds such a tail back for the next piece).
size_t DecodeQpText(const char* line, size_t n, bool lineEnd, const uint8_t* convert, uint8_t* decoded, size_t m,
                    bool* softBreak) {
    for (size_t i = 0; i < n; ++i) {
        // The characters up to the next "=" pass through the conversion.
        while (i < n && line[i] != '=') decoded[m++] = convert[static_cast<unsigned char>(line[i++])];
        if (i == n) break;
        if (i + 1 == n && lineEnd) {
            *softBreak = true;
            break;
        }
        if (i + 2 < n && kDigits.value[static_cast<unsigned char>(line[i + 1])] >= 0 &&
            kDigits.value[static_cast<unsigned char>(line[i + 2])] >= 0) {
            // The common case: two letters or digits.
            int byte = (16 * kDigits.value[static_cast<unsigned char>(line[i + 1])] +
                        kDigits.value[static_cast<unsigned char>(line[i + 2])]) & 0xFF;
            decoded[m++] = convert[byte];
            i += 2;
            continue;
        }
        // An escape: up to two letters or digits after "=".
        char digits[2];
        int collected = 0;
        size_t j = i + 1;
        while (collected < 2 && j < n && IsAlnum(line[j])) digits[collected++] = Upper(line[j++]);
        if (collected == 2) {
            auto byte = static_cast<unsigned char>((16 * DigitValue(digits[0]) + DigitValue(digits[1])) & 0xFF);
            decoded[m++] = convert[byte];
            i = j - 1;
        } else if (j < n) {
            // "=" and the character that broke the escape, as they are;
            // a digit collected before it is dropped.
            decoded[m++] = '=';
            decoded[m++] = static_cast<uint8_t>(line[j]);
            i = j;
        } else {
            // The line ended inside the escape: keep what there was.
            decoded[m++] = '=';
            for (int k = 0; k < collected; ++k) decoded[m++] = static_cast<uint8_t>(line[i + 1 + k]);
            i = n;
        }
    }
    return m;
}

// Where the part of a piece that can be decoded now ends: trailing blanks
// (they carry nothing when the line ends after them) and an escape that the
// next piece completes wait for it.
size_t DecodableNow(const char* text, size_t n) {
    size_t k = n;
    while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
    if (k > 0 && text[k - 1] == '=') {
        --k;
    } else if (k > 1 && text[k - 2] == '=' && IsAlnum(text[k - 1])) {
        k -= 2;
    }
    // A run of blanks longer than a line buffer goes out as it is.
    return n - k > static_cast<size_t>(kLineMax) ? n : k;
}

}  // namespace

int QpDecodePart(int in, BufferedFile* reader, int out, BufferedFile* writer, const char* boundary,
                 int mode) {
    char piece[kLineMax + 1];
    // A line longer than the buffer comes in pieces; what a piece leaves for
    // the next one (at most a line buffer) goes in front of it.
    std::string text;
    text.reserve(2 * kLineMax + 2);
    // A line decodes to at most its own length plus CR LF.
    std::string decodedBuffer(2 * kLineMax + 4, '\0');
    auto* decoded = reinterpret_cast<uint8_t*>(decodedBuffer.data());
    uint8_t convert[256];
    for (int c = 0; c < 256; ++c) convert[c] = ConvertByMode(mode, static_cast<uint8_t>(c));
    int result = kDecodeEnd;
    // The line end before a boundary line belongs to the boundary (RFC
    // 2046), so each hard line end is written only when another line of the
    // part follows, or at the end of the input.
    bool pendingBreak = false;
    bool atLineStart = true;
    bool ended = true;
    while (!writer->error && ReaderReadLinePiece(in, piece, reader, kLineMax, &ended)) {
        bool wholeLine = atLineStart && ended;
        atLineStart = ended;
        if (wholeLine) text.clear();
        text += piece;
        size_t n = text.size();
        if (ended) {
            // Trailing blanks carry nothing, on data lines as on boundary
            // lines (transport padding).
            while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
            text.resize(n);
            int kind = wholeLine ? BoundaryLineKind(text.c_str(), boundary) : kNotBoundary;
            if (kind != kNotBoundary) {
                result = kind;
                pendingBreak = false;
                text.clear();
                break;
            }
        } else {
            n = DecodableNow(text.data(), n);
        }
        size_t m = 0;
        if (pendingBreak) {
            decoded[m++] = '\r';
            decoded[m++] = '\n';
            pendingBreak = false;
        }
        bool softBreak = false;
        m = DecodeQpText(text.data(), n, ended, convert, decoded, m, &softBreak);
        if (ended) {
            pendingBreak = !softBreak;
            text.clear();
        } else {
            text.erase(0, n);
        }
        // Written as byte by byte: a failed flush ends the part after this line.
        WriterPutRun(out, decoded, static_cast<long>(m), writer);
    }
    if (!text.empty() && !writer->error) {
        // The input ended inside a line that came in pieces.
        bool softBreak = false;
        size_t m = DecodeQpText(text.data(), text.size(), true, convert, decoded, 0, &softBreak);
        WriterPutRun(out, decoded, static_cast<long>(m), writer);
        pendingBreak = !softBreak;
    }
    if (pendingBreak) WriterPutRun(out, "\r\n", 2, writer);
    if (!WriterFlush(out, writer) || writer->error) return kDecodeWriteFailed;
    return result;
}

}  // namespace rz
