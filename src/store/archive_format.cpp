// archive_format.cpp - names, headers, the coding choice and the CRC-32 of
// the archive's part files.
//
// The CRC-32 register is computed here once for the whole system (the
// message identity's header CRC uses it too): by carry-less multiplication
// where the processor has it, for long inputs, else by tables sixteen bytes
// at a time.  Both give the same register as the classic bytewise loop.
#include "store/archive_format.h"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RZ_CRC_CLMUL 1
#endif

#include "common/text.h"
#include "store/implode.h"

namespace rz {

namespace {

// CRC-32 tables for slicing by sixteen: v[0] is the classic byte table of
// the reflected polynomial 0xEDB88320; v[k][b] is the register after byte b
// is followed by k zero bytes, so sixteen input bytes fold in with sixteen
// lookups that do not depend on each other.
constexpr int kCrcSlices = 16;
struct CrcTable {
    uint32_t v[kCrcSlices][256];
};
constexpr CrcTable MakeCrcTable() {
    CrcTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t.v[0][i] = c;
    }
    for (int k = 1; k < kCrcSlices; ++k)
        for (uint32_t i = 0; i < 256; ++i) t.v[k][i] = t.v[0][t.v[k - 1][i] & 0xFF] ^ (t.v[k - 1][i] >> 8);
    return t;
}
constexpr CrcTable kCrc = MakeCrcTable();

// The four bytes of a little-endian word through the tables for k + 3 .. k.
inline uint32_t Fold(const uint32_t (*t)[256], uint32_t w, int k) {
    return t[k + 3][w & 0xFF] ^ t[k + 2][(w >> 8) & 0xFF] ^ t[k + 1][(w >> 16) & 0xFF] ^ t[k][w >> 24];
}

#ifdef RZ_CRC_CLMUL
inline __m128i Load16(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// x carried 128 bits further (by the distance k stands for) and added to next.
[[gnu::target("pclmul,sse4.1")]] inline __m128i FoldInto(__m128i x, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Carry-less multiplication folding (the processor's PCLMULQDQ): four
// 128-bit lanes are folded 64 bytes ahead at a time, then into one lane,
// which is reduced to the 32-bit register with a Barrett reduction.  The
// constants are x^n mod P for the fold distances, and P and its Barrett
// quotient, all bit-reflected.  length is a multiple of 16, at least 64.
[[gnu::target("pclmul,sse4.1")]] uint32_t CrcFold(uint32_t crc, const uint8_t* p, size_t length) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596ll, 0x154442bd4ll);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009ell, 0x1751997d0ll);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124ll);
    const __m128i poly = _mm_set_epi64x(0x1f7011641ll, 0x1db710641ll);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x0 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load16(p + 16), x2 = Load16(p + 32), x3 = Load16(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x0 = FoldInto(x0, k1k2, Load16(p));
        x1 = FoldInto(x1, k1k2, Load16(p + 16));
        x2 = FoldInto(x2, k1k2, Load16(p + 32));
        x3 = FoldInto(x3, k1k2, Load16(p + 48));
    }
    __m128i x = FoldInto(x0, k3k4, x1);
    x = FoldInto(x, k3k4, x2);
    x = FoldInto(x, k3k4, x3);
    for (; length >= 16; p += 16, length -= 16) x = FoldInto(x, k3k4, Load16(p));
    // 128 to 64 bits, 64 to 32, then the Barrett reduction.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k3k4, 0x10), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5, 0x00), _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    x = _mm_xor_si128(x, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

bool HasClmul() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
}
#endif

// The register without the inversions before and after.
uint32_t CrcRegister(uint32_t crc, const uint8_t* p, size_t length) {
    const auto* t = kCrc.v;
#ifdef RZ_CRC_CLMUL
    if (length >= 256 && HasClmul()) {
        size_t folded = length & ~static_cast<size_t>(15);
        crc = CrcFold(crc, p, folded);
        p += folded;
        length -= folded;
    }
#endif
    for (; length >= 16; p += 16, length -= 16)
        crc = Fold(t, crc ^ GetU32(p), 12) ^ Fold(t, GetU32(p + 4), 8) ^ Fold(t, GetU32(p + 8), 4) ^
              Fold(t, GetU32(p + 12), 0);
    for (; length > 0; ++p, --length) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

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
    return ~CrcRegister(~crc, static_cast<const uint8_t*>(data), length);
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
