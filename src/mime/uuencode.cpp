// uuencode.cpp - uuencoded data lines: 45 bytes per line, a length
// character, then four characters per three bytes, each a 6-bit value plus
// 32 with the grave accent standing for 0.  The data ends with a line of
// count 0 (a single grave accent).
#include "mime/uuencode.h"

#include <cstring>

#include "common/diag.h"
#include "mime/padded_boundary.h"
#include "mime/charsets.h"

namespace rz {

namespace {

// A full line holds 15 groups of three bytes, which become 60 characters after the count character
// 'M' (45 + 32 = 77).
constexpr int kBytesPerLine = 45;
// Longest file name taken from a begin line; a longer one is cut, not refused.
constexpr size_t kNameMax = 259;

// Value 0 would otherwise become a space, which is easily lost at the end of a line.
char Encode6(unsigned value) { return value == 0 ? '`' : static_cast<char>(value + 32); }

// The mask makes both spellings of zero equal: a space gives 0 and a grave accent gives 64, masked
// to 0. The cast to unsigned char keeps bytes above 127 from turning negative first.
unsigned Decode6(char c) { return (static_cast<unsigned>(static_cast<unsigned char>(c)) - 32) & 63; }

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

// Each round reads up to 45 bytes and writes one line. At the end of the input the round reads
// nothing, and its zero-count line is still written before the loop ends, also for an empty file.
void UuencodeFile(int in, BufferedFile* reader, int out, BufferedFile* writer) {
    char line[2 + kBytesPerLine / 3 * 4 + 1];
    for (;;) {
        // Zeroed in every round because the last group may have only one or two real bytes. A lone
        // 'A' (65) gives the values 16, 16, 0, 0, so the line reads "!00``".
        unsigned char data[kBytesPerLine + 2] = {};
        int count = 0;
        while (count < kBytesPerLine && ReaderGetByte(in, &data[count], reader)) ++count;
        int n = 0;
        line[n++] = Encode6(static_cast<unsigned>(count));
        for (int i = 0; i < count; i += 3) {
            line[n++] = Encode6(data[i] >> 2);
            line[n++] = Encode6(((data[i] & 3) << 4) | (data[i + 1] >> 4));
            line[n++] = Encode6(((data[i + 1] & 15) << 2) | (data[i + 2] >> 6));
            line[n++] = Encode6(data[i + 2] & 63);
        }
        line[n] = 0;
        if (!WriterPutLine(out, line, writer)) return;
        if (count == 0) break;
    }
    WriterFlush(out, writer);
}

int UudecodePart(int in, BufferedFile* reader, int out, BufferedFile* writer, const char* boundary,
                 int mode) {
    char line[kLineMax + 1];
    while (ReaderReadLine(in, line, reader, kLineMax)) {
        // Tested before the line is decoded, because a boundary line starting with '-' would
        // otherwise be taken for 13 data bytes.
        if (boundary && boundary[0] && PaddedBoundaryKind(line, boundary) != kNotBoundary)
            return WriterFlush(out, writer) ? kDecodeEnd : kDecodeWriteFailed;
        if (line[0] == 0) {
            WriterFlush(out, writer);
            return kDecodeBadInput;
        }
        int n = static_cast<int>(Decode6(line[0]));
        if (n == 0) return WriterFlush(out, writer) ? kDecodeEnd : kDecodeWriteFailed;
        size_t length = std::strlen(line);
        size_t p = 1;
        while (n > 0) {
            unsigned v[4];
            // Characters missing at the end of a line count as 0, so a line that lost its trailing
            // blanks still yields its full byte count.
            for (int k = 0; k < 4; ++k) v[k] = p + k < length ? Decode6(line[p + k]) : 0;
            p += 4;
            unsigned char bytes[3] = {static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)),
                                      static_cast<unsigned char>(((v[1] & 15) << 4) | (v[2] >> 2)),
                                      static_cast<unsigned char>(((v[2] & 3) << 6) | v[3])};
            // The count, not the line length, decides how much is written: a count of 4 takes
            // three bytes from the first group and one from the second.
            int take = n < 3 ? n : 3;
            for (int k = 0; k < take; ++k)
                if (!WriterPutByte(out, ConvertByMode(mode, bytes[k]), writer)) return kDecodeWriteFailed;
            n -= 3;
        }
    }
    WriterFlush(out, writer);
    return kDecodeIncomplete;
}

char* UuBeginLine(const char* line) {
    if (!line || std::strncmp(line, "begin ", 6) != 0) return nullptr;
    size_t length = std::strlen(line);
    // "begin 644 " alone has 10 characters, so past this test the indexes 6 to 9 and the name's
    // start at 10 lie within the text.
    if (length < 10) return nullptr;
    if (!IsOctal(line[6]) || !IsOctal(line[7]) || !IsOctal(line[8])) return nullptr;
    // Exactly three octal digits are accepted: in "begin 0644 x" this position holds a digit and
    // the line is refused.
    if (line[9] != ' ' && line[9] != '\t') return nullptr;
    const char* name = line + 10;
    size_t n = std::strlen(name);
    if (n > kNameMax) n = kNameMax;
    // A leading home directory is cut up to the first slash: "~user/a.txt" gives "a.txt", while
    // "~/dir/a.txt" keeps "dir/a.txt". Without a slash nothing usable remains.
    if (n > 0 && name[0] == '~') {
        const void* slash = std::memchr(name, '/', n);
        if (!slash) return nullptr;
        const char* after = static_cast<const char*>(slash) + 1;
        n -= static_cast<size_t>(after - name);
        name = after;
    }
    if (n == 0) return nullptr;
    char* copy = static_cast<char*>(TrackedMalloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, name, n);
    copy[n] = 0;
    return copy;
}

}  // namespace rz
