// record_layout.h - fields of the post office's fixed-size records.
//
// Every on-disk record of the store is a byte image; its fields are named by
// an offset and a width here and read or written with the little-endian
// helpers below, never by casting a structure onto the bytes.  The helpers
// do no bounds checking of their own: the field tables of each record keep
// every offset inside its image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rz {

struct Field {
    size_t offset;
    size_t width;
};

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t GetU16(const uint8_t* image, Field f) { return GetU16(image + f.offset); }
inline uint32_t GetU32(const uint8_t* image, Field f) { return GetU32(image + f.offset); }
inline void PutU16(uint8_t* image, Field f, uint16_t v) { PutU16(image + f.offset, v); }
inline void PutU32(uint8_t* image, Field f, uint32_t v) { PutU32(image + f.offset, v); }

// A Pascal field (length byte and characters) of capacity f.width, length
// byte included.  SetPascalField cuts the text to fit and zero-fills the rest.
inline void SetPascalField(uint8_t* image, Field f, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > f.width - 1) n = f.width - 1;
    if (n > 255) n = 255;
    std::memset(image + f.offset, 0, f.width);
    image[f.offset] = static_cast<uint8_t>(n);
    if (n) std::memcpy(image + f.offset + 1, text, n);
}
// The field as a NUL-terminated text in dst (at least f.width bytes); a
// length byte beyond the capacity is cut to it.
inline char* GetPascalField(char* dst, const uint8_t* image, Field f) {
    size_t n = image[f.offset];
    if (n > f.width - 1) n = f.width - 1;
    std::memcpy(dst, image + f.offset + 1, n);
    dst[n] = 0;
    return dst;
}

}  // namespace rz
