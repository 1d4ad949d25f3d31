// base64.cpp - base64 encoding of files and decoding of parts and texts.
//
// The part decoder reads as RFC 2045 asks: characters outside the alphabet
// (the trailing blanks and tabs many mailers leave, stray CRs, anything
// else) are skipped, and the first "=" ends the data.  It stops at a
// boundary line, at "=", at the end of the input, and at a line that cannot
// be base64 once the data has ended (see Base64DecodePart), so one untidy
// line never costs the rest of the part, and what follows a part that ends
// badly never becomes part of its bytes.
#include "mime/base64.h"

#include <cstring>

#include "common/diag.h"
#include "mime/boundary_line.h"
#include "mime/charsets.h"

namespace rz {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kLineChars = 60;  // 45 input bytes per line
constexpr int kLineBytes = 45;

struct DecodeTable {
    int8_t value[256];
};

constexpr DecodeTable MakeDecodeTable() {
    DecodeTable t{};
    for (int i = 0; i < 256; ++i) t.value[i] = -1;
    for (int i = 0; i < 64; ++i) t.value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}

constexpr DecodeTable kDecode = MakeDecodeTable();

// The value of each character in each of the four places of a group,
// already shifted into place (the first character's six bits highest), and
// kNotInGroup for a character outside the alphabet: a group's 24 bits are
// the OR of four lookups, and a bit above them tells of a foreign character.
constexpr uint32_t kNotInGroup = 1u << 24;

struct GroupTables {
    uint32_t place[4][256];
};

constexpr GroupTables MakeGroupTables() {
    GroupTables t{};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 256; ++c)
            t.place[k][c] = kDecode.value[c] < 0 ? kNotInGroup
                                                 : static_cast<uint32_t>(kDecode.value[c]) << (18 - 6 * k);
    return t;
}

constexpr GroupTables kGroups = MakeGroupTables();



// Two alphabet characters for each 12-bit value, first character in the
// low byte, so that a group of three bytes is written with two lookups.
struct PairTable {
    uint16_t pair[4096];
};

constexpr PairTable MakePairTable() {
    PairTable t{};
    for (int i = 0; i < 4096; ++i)
        t.pair[i] = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]) |
                                          (static_cast<unsigned char>(kAlphabet[i & 63]) << 8));
    return t;
}

constexpr PairTable kPairs = MakePairTable();

// Bits carried between characters of one decoding run.
struct Accumulator {
    uint32_t bits = 0;
    int count = 0;         // bits held
    uint64_t bytes = 0;    // bytes completed
};

// The conversion of a decoder's mode as a table, or null when it changes
// nothing.
const uint8_t* ModeTable(int mode, uint8_t (&table)[256]) {
    bool changes = false;
    for (int c = 0; c < 256; ++c) {
        table[c] = ConvertByMode(mode, static_cast<uint8_t>(c));
        if (table[c] != c) changes = true;
    }
    return changes ? table : nullptr;
}

// One line of input: groups of three bytes to four characters, the last
// group padded with "=".
int EncodeLine(const uint8_t* data, int count, char* line) {
    int n = 0;
    int i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = (static_cast<uint32_t>(data[i]) << 16) | (static_cast<uint32_t>(data[i + 1]) << 8) | data[i + 2];
        uint32_t four = kPairs.pair[v >> 12] | (static_cast<uint32_t>(kPairs.pair[v & 0xFFF]) << 16);
        char* to = line + n;
        to[0] = static_cast<char>(four);
        to[1] = static_cast<char>(four >> 8);
        to[2] = static_cast<char>(four >> 16);
        to[3] = static_cast<char>(four >> 24);
        n += 4;
    }
    if (i < count) {
        uint8_t b1 = i + 1 < count ? data[i + 1] : 0;
        line[n++] = kAlphabet[data[i] >> 2];
        line[n++] = kAlphabet[((data[i] & 3) << 4) | (b1 >> 4)];
        line[n++] = i + 1 < count ? kAlphabet[(b1 & 15) << 2] : '=';
        line[n++] = '=';
    }
    return n;
}

// Decodes count alphabet characters, carrying bits in acc; stores the
// bytes completed at out and returns their number.  Whole groups of four
// characters are taken at once while no bits are carried.
size_t DecodeRun(const unsigned char* p, size_t count, Accumulator* acc, uint8_t* out) {
    size_t n = 0;
    size_t i = 0;
    auto step = [&](unsigned char c) {
        acc->bits = (acc->bits << 6) | static_cast<uint32_t>(kDecode.value[c]);
        acc->count += 6;
        if (acc->count >= 8) {
            acc->count -= 8;
            out[n++] = static_cast<uint8_t>((acc->bits >> acc->count) & 0xFF);
        }
    };
    while (i < count && acc->count != 0) step(p[i++]);
    for (; i + 4 <= count; i += 4) {
        uint32_t v = (static_cast<uint32_t>(kDecode.value[p[i]]) << 18) |
                     (static_cast<uint32_t>(kDecode.value[p[i + 1]]) << 12) |
                     (static_cast<uint32_t>(kDecode.value[p[i + 2]]) << 6) |
                     static_cast<uint32_t>(kDecode.value[p[i + 3]]);
        out[n] = static_cast<uint8_t>(v >> 16);
        out[n + 1] = static_cast<uint8_t>(v >> 8);
        out[n + 2] = static_cast<uint8_t>(v);
        n += 3;
    }
    while (i < count) step(p[i++]);
    acc->bytes += n;
    return n;
}

// Decodes the leading groups of four alphabet characters of p[0..length)
// while no bits are carried, up to the first group that holds anything
// else: the bytes go to out, their number to *stored, and the number of
// characters taken is returned (a multiple of four).  Clean lines, the
// usual case, are thus decoded in one pass; the rest of a line goes the
// careful way (KeepAlphabet, DecodeRun).
size_t DecodeCleanGroups(const unsigned char* p, size_t length, Accumulator* acc, uint8_t* out, size_t* stored) {
    *stored = 0;
    if (acc->count != 0) return 0;
    size_t i = 0;
    size_t n = 0;
    for (; i + 4 <= length; i += 4) {
        uint32_t v = kGroups.place[0][p[i]] | kGroups.place[1][p[i + 1]] | kGroups.place[2][p[i + 2]] |
                     kGroups.place[3][p[i + 3]];
        if (v >= kNotInGroup) break;
        out[n] = static_cast<uint8_t>(v >> 16);
        out[n + 1] = static_cast<uint8_t>(v >> 8);
        out[n + 2] = static_cast<uint8_t>(v);
        n += 3;
    }
    acc->bytes += n;
    *stored = n;
    return i;
}

// A whole line of nothing but alphabet characters, a multiple of four of
// them, that lies in the reader's buffer with its line end (LF or CR LF):
// it is decoded from there, and the reader passes it and its line end.
// Such a line is no boundary and no delimiter ("-" is not in the
// alphabet), holds nothing foreign and no "=", so the careful way would
// give the same bytes.  *length gets its characters, *stored the bytes
// written to out (room for kLineMax / 4 * 3).  false, with the reader
// where it was and nothing stored that counts, for any other line.
bool DecodeCleanLine(BufferedFile* reader, Accumulator* acc, uint8_t* out, size_t* length, size_t* stored) {
    if (acc->count != 0 || reader->position >= reader->length) return false;
    const uint8_t* p = reader->buffer + reader->position;
    size_t avail = static_cast<size_t>(reader->length - reader->position);
    const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', avail));
    if (!lf) return false;
    size_t n = static_cast<size_t>(lf - p);
    size_t end = n + 1;  // the characters and the LF
    if (n > 0 && p[n - 1] == '\r') --n;
    // A line of kLineMax characters or more comes in pieces the careful way.
    if (n == 0 || n % 4 != 0 || n >= static_cast<size_t>(kLineMax)) return false;
    Accumulator trial = *acc;
    size_t bytes = 0;
    if (DecodeCleanGroups(p, n, &trial, out, &bytes) != n) return false;
    *acc = trial;
    reader->position = static_cast<int16_t>(reader->position + end);
    *length = n;
    *stored = bytes;
    return true;
}

// Moves the alphabet characters of p[0..length) before the first "=" to
// the front and returns their number; sets *padded when a "=" was met.
// Anything else (blanks, tabs, stray CRs, punctuation, 8-bit bytes) is
// dropped, as RFC 2045 asks of a base64 decoder.  Clean lines, the usual
// case, are only scanned.
size_t KeepAlphabet(unsigned char* p, size_t length, bool* padded) {
    size_t i = 0;
    while (i < length && kDecode.value[p[i]] >= 0) ++i;
    size_t kept = i;
    for (; i < length; ++i) {
        unsigned char c = p[i];
        if (c == '=') {
            *padded = true;
            break;
        }
        if (kDecode.value[c] >= 0) p[kept++] = c;
    }
    return kept;
}

// Whether a whole line (trailing blanks already removed) holds nothing but
// base64: the alphabet and "=".
// Blanks and tabs before the data are left over by indenting relays and
// count as nothing.
bool IsBase64Line(const unsigned char* p, size_t length) {
    size_t i = 0;
    while (i < length && (p[i] == ' ' || p[i] == '\t')) ++i;
    for (; i < length; ++i)
        if (kDecode.value[p[i]] < 0 && p[i] != '=') return false;
    return true;
}

// A line of the form of a multipart delimiter ("--" and a word without
// blanks): no base64 line has a "-", and such a line that is not this
// part's boundary (a mistyped closing line, an enclosing multipart's
// boundary) is not data either.
bool LooksLikeDelimiter(const unsigned char* p, size_t length) {
    if (length < 3 || p[0] != '-' || p[1] != '-') return false;
    for (size_t i = 2; i < length; ++i)
        if (p[i] == ' ' || p[i] == '\t') return false;
    return true;
}

}  // namespace

EncodeResult Base64EncodeFile(int in, BufferedFile* reader, int out, BufferedFile* writer) {
    uint8_t data[kLineBytes];
    char line[kLineChars + 2];
    for (;;) {
        // A whole line's bytes are taken from the reader's buffer where they
        // are, and the line is encoded straight into the writer's buffer
        // when it fits; otherwise both go through copies.
        const uint8_t* from = data;
        long got;
        if (reader->length - reader->position >= kLineBytes) {
            from = reader->buffer + reader->position;
            reader->position = static_cast<int16_t>(reader->position + kLineBytes);
            got = kLineBytes;
        } else {
            got = ReaderGetBytes(in, data, kLineBytes, reader);
            if (got == 0) break;
        }
        if (kBufferedBlock - writer->position >= kLineChars + 2) {
            char* to = reinterpret_cast<char*>(writer->buffer + writer->position);
            int n = EncodeLine(from, static_cast<int>(got), to);
            if (writer->crlf) to[n++] = '\r';
            to[n++] = '\n';
            writer->position = static_cast<int16_t>(writer->position + n);
            if (writer->position >= kBufferedBlock && !WriterFlush(out, writer)) return kEncodeWriteFailed;
        } else {
            int n = EncodeLine(from, static_cast<int>(got), line);
            if (writer->crlf) line[n++] = '\r';
            line[n++] = '\n';
            if (!WriterPutBytes(out, line, n, writer)) return kEncodeWriteFailed;
        }
        if (got < kLineBytes) break;
    }
    return WriterFlush(out, writer) ? kEncodeOk : kEncodeWriteFailed;
}

int Base64DecodePart(int in, BufferedFile* reader, int out, BufferedFile* writer, const char* boundary,
                     int mode) {
    char line[kLineMax + 1];
    uint8_t bytes[kLineMax / 4 * 3 + 3];
    uint8_t modeTable[256];
    const uint8_t* convert = ModeTable(mode, modeTable);
    Accumulator acc;
    int result = kDecodeEnd;
    bool padded = false;
    bool atLineStart = true;
    bool ended = true;
    // The data's end, when "=" does not mark it: a line shorter than the
    // first data line (or an empty one) is the last line of data, since an
    // encoder writes lines of one length.  After it, the first line that is
    // not base64 is what followed the part (the next part's header after a
    // lost boundary, a mistyped closing boundary, text added by a relay) and
    // ends the data.  A line that has the form of a delimiter ends it
    // wherever it comes.  Such a line is left unread for the caller.  Before
    // the data's end a damaged line only loses its foreign characters.
    size_t firstLength = 0;
    bool dataEnded = false;
    bool foreign = false;  // stopped before such a line
    long lineStart = ReaderTell(in, reader);
    // A line longer than the buffer comes in pieces (base64 written without
    // line breaks is decoded whole); only a whole line can be a boundary.
    for (;;) {
        if (padded) break;
        if (atLineStart) {
            bool roomy = !convert && kBufferedBlock - writer->position >= kLineMax / 4 * 3;
            uint8_t* to = roomy ? writer->buffer + writer->position : bytes;
            size_t length = 0, n = 0;
            if (DecodeCleanLine(reader, &acc, to, &length, &n)) {
                // The lengths as the careful way below keeps them.
                if (firstLength == 0) firstLength = length;
                else if (length < firstLength) dataEnded = true;
                if (to != bytes) {
                    writer->position = static_cast<int16_t>(writer->position + n);
                    if (writer->position >= kBufferedBlock && !WriterFlush(out, writer)) return kDecodeWriteFailed;
                } else {
                    if (convert)
                        for (size_t i = 0; i < n; ++i) bytes[i] = convert[bytes[i]];
                    if (!WriterPutBytes(out, bytes, static_cast<long>(n), writer)) return kDecodeWriteFailed;
                }
                lineStart = ReaderTell(in, reader);
                continue;
            }
        }
        if (!ReaderReadLinePiece(in, line, reader, kLineMax, &ended)) break;
        bool wholeLine = atLineStart && ended;
        bool pieceStartsLine = atLineStart;
        atLineStart = ended;
        auto* p = reinterpret_cast<unsigned char*>(line);
        size_t length = std::strlen(line);
        if (wholeLine) {
            // A boundary line may carry trailing blanks (transport
            // padding); they are foreign to the data in any case.
            while (length > 0 && (p[length - 1] == ' ' || p[length - 1] == '\t')) --length;
            line[length] = 0;
            int kind = BoundaryLineKind(line, boundary);
            if (kind != kNotBoundary) {
                result = kind;
                break;
            }
            if ((dataEnded || LooksLikeDelimiter(p, length)) && !IsBase64Line(p, length)) {
                ReaderSeek(in, reader, lineStart);
                foreign = true;
                break;
            }
        }
        // Bytes are decoded straight into the writer's buffer when they fit
        // there and no conversion applies.
        uint8_t* to = bytes;
        bool direct = !convert && kBufferedBlock - writer->position >= static_cast<int>(length / 4 * 3 + 3);
        if (direct) to = writer->buffer + writer->position;
        size_t n = 0;
        size_t clean = DecodeCleanGroups(p, length, &acc, to, &n);
        size_t data = clean + KeepAlphabet(p + clean, length - clean, &padded);
        if (wholeLine) {
            // Lengths count the data characters, so that a blank or a stray
            // byte inside a line does not make the next line look short.
            if (data == 0) {
                if (acc.bytes > 0 || acc.count > 0) dataEnded = true;
            } else if (firstLength == 0) {
                firstLength = data;
            } else if (data < firstLength) {
                dataEnded = true;
            }
        } else if (pieceStartsLine) {
            firstLength = static_cast<size_t>(-1);  // a line without breaks
        }
        n += DecodeRun(p + clean, data - clean, &acc, to + n);
        if (direct) {
            writer->position = static_cast<int16_t>(writer->position + n);
            if (writer->position >= kBufferedBlock && !WriterFlush(out, writer)) return kDecodeWriteFailed;
        } else {
            if (convert)
                for (size_t i = 0; i < n; ++i) bytes[i] = convert[bytes[i]];
            if (n > 0 && !WriterPutBytes(out, bytes, static_cast<long>(n), writer)) return kDecodeWriteFailed;
        }
        if (ended) lineStart = ReaderTell(in, reader);
    }
    if (!WriterFlush(out, writer)) return kDecodeWriteFailed;
    if (foreign) return kDecodeEnd;
    if (!padded && acc.bytes % 3 != 0) return kDecodeIncomplete;
    return result;
}

int Base64DecodeTextN(const char* text, size_t length, char* buffer, size_t size, int mode, size_t* written) {
    Accumulator acc;
    size_t n = 0;
    for (size_t i = 0; i < length && text[i]; ++i) {
        int v = kDecode.value[static_cast<unsigned char>(text[i])];
        if (v < 0) {
            if (written) *written = n;
            return kDecodeEnd;
        }
        acc.bits = (acc.bits << 6) | static_cast<uint32_t>(v);
        acc.count += 6;
        if (acc.count >= 8) {
            acc.count -= 8;
            auto byte = static_cast<unsigned char>((acc.bits >> acc.count) & 0xFF);
            ++acc.bytes;
            if (n < size) buffer[n++] = static_cast<char>(ConvertByMode(mode, byte));
        }
    }
    if (written) *written = n;
    return acc.bytes % 3 != 0 ? kDecodeIncomplete : kDecodeEnd;
}

int Base64DecodeText(const char* text, char* buffer, size_t size, int mode, size_t* written) {
    return Base64DecodeTextN(text, text ? std::strlen(text) : 0, buffer, size, mode, written);
}

}  // namespace rz
