// base64.cpp - base64 encoding of files and decoding of parts and texts.
//
// The part decoder is strict about its lines: a line holding anything but
// the alphabet and "=" ends the part with -1, so that a part that is not
// base64 after all is noticed instead of being turned into noise.
#include "mime/base64.h"

#include <cstring>

#include "common/diag.h"
#include "mime/boundary_line.h"
#include "mime/charsets.h"

namespace rz {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kLineChars = 60;  // 45 input bytes per line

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

// Bits carried between characters of one decoding run.
struct Accumulator {
    uint32_t bits = 0;
    int count = 0;         // bits held
    uint64_t bytes = 0;    // bytes completed
};

}  // namespace

int Base64EncodeFile(int in, BufferedFile* reader, int out, BufferedFile* writer) {
    char line[kLineChars + 1];
    int n = 0;
    unsigned char group[3];
    for (;;) {
        int got = 0;
        while (got < 3 && ReaderGetByte(in, &group[got], reader)) ++got;
        if (got == 0) break;
        if (got < 3) std::memset(group + got, 0, static_cast<size_t>(3 - got));
        line[n++] = kAlphabet[group[0] >> 2];
        line[n++] = kAlphabet[((group[0] & 3) << 4) | (group[1] >> 4)];
        line[n++] = got > 1 ? kAlphabet[((group[1] & 15) << 2) | (group[2] >> 6)] : '=';
        line[n++] = got > 2 ? kAlphabet[group[2] & 63] : '=';
        if (n == kLineChars) {
            line[n] = 0;
            n = 0;
            if (!WriterPutLine(out, line, writer)) return 3;
        }
        if (got < 3) break;
    }
    if (n > 0) {
        line[n] = 0;
        if (!WriterPutLine(out, line, writer)) return 3;
    }
    return WriterFlush(out, writer) ? 0 : 3;
}

int Base64DecodePart(int in, BufferedFile* reader, int out, BufferedFile* writer, const char* boundary,
                     int mode) {
    char line[kLineMax + 1];
    Accumulator acc;
    int result = kDecodeEnd;
    bool padded = false;
    bool failed = false;
    bool atLineStart = true;
    bool ended = true;
    // A line longer than the buffer comes in pieces (base64 written without
    // line breaks is decoded whole); only a whole line can be a boundary.
    while (!padded && ReaderReadLinePiece(in, line, reader, kLineMax, &ended)) {
        bool wholeLine = atLineStart && ended;
        atLineStart = ended;
        int kind = wholeLine ? BoundaryLineKind(line, boundary) : kNotBoundary;
        if (kind != kNotBoundary) {
            result = kind;
            break;
        }
        bool foreign = false;
        for (const char* p = line; *p; ++p)
            if (*p != '=' && kDecode.value[static_cast<unsigned char>(*p)] < 0) foreign = true;
        if (foreign) return kDecodeBadInput;
        for (const char* p = line; *p; ++p) {
            if (*p == '=') {
                padded = true;
                break;
            }
            acc.bits = (acc.bits << 6) | static_cast<uint32_t>(kDecode.value[static_cast<unsigned char>(*p)]);
            acc.count += 6;
            if (acc.count >= 8) {
                acc.count -= 8;
                auto byte = static_cast<unsigned char>((acc.bits >> acc.count) & 0xFF);
                ++acc.bytes;
                if (!WriterPutByte(out, ConvertByMode(mode, byte), writer)) {
                    failed = true;
                    break;
                }
            }
        }
        if (failed) break;
    }
    if (failed) return kDecodeWriteFailed;
    if (!WriterFlush(out, writer)) return kDecodeWriteFailed;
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
            return 0;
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
    return acc.bytes % 3 != 0 ? kDecodeIncomplete : 0;
}

int Base64DecodeText(const char* text, char* buffer, size_t size, int mode, size_t* written) {
    return Base64DecodeTextN(text, text ? std::strlen(text) : 0, buffer, size, mode, written);
}

}  // namespace rz
