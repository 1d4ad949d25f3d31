// archive_format.cpp - names, headers, the coding choice and the CRC-32 of
// the archive's part files.
#include "store/archive_format.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "store/implode.h"

namespace rz {

namespace {

struct CrcTable {
    uint32_t v[256];
};
constexpr CrcTable MakeCrcTable() {
    CrcTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.v[i] = c;
    }
    return t;
}
constexpr CrcTable kCrc = MakeCrcTable();

}  // namespace

void ArchivePartPaths(const char* archiveFolder, uint16_t date, char letter, char* dayFolder, char* base) {
    int year = 1980 + (date >> 9);
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    std::snprintf(dayFolder, 300, "%s%04d%c%02d", archiveFolder, year, '/', month);
    char suffix[2] = {0, 0};
    if (letter != archive::kFirstPart) suffix[0] = LowerChar(letter);
    std::snprintf(base, 300, "%s%c%02d%s.", dayFolder, '/', day, suffix);
}

int ChooseLiteralCoding(const uint8_t* sample, size_t length) {
    size_t control = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = sample[i];
        if (c < 9 || c == 11 || c == 12 || (c >= 14 && c <= 31)) ++control;
    }
    return control * 100 <= length ? kImplodeAscii : kImplodeBinary;
}

uint32_t ArchiveCrc32(uint32_t crc, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = kCrc.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void MakePartHeader(uint8_t* header, const char* signature, uint16_t date) {
    std::memset(header, 0, archive::kPartHeaderSize);
    SetPascalField(header, archive::Signature, signature);
    header[archive::SignatureZero.offset] = 0;
    PutU16(header, archive::PartDate, date);
}

bool CheckPartHeader(const uint8_t* header, const char* signature, uint16_t date) {
    size_t n = std::strlen(signature);
    return header[0] == n && std::memcmp(header + 1, signature, n) == 0 &&
           GetU16(header, archive::PartDate) == date;
}

}  // namespace rz
