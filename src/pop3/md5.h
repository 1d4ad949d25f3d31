// md5.h - the MD5 message digest (RFC 1321), used for the APOP login.
//
// Incremental: Md5Init, any number of Md5Update calls, Md5Final.  Cannot
// fail.  Md5Hex formats a digest as 32 lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rz {

struct Md5Context {
    uint32_t state[4];
    uint64_t length;  // bytes hashed so far
    uint8_t buffer[64];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t size);
void Md5Final(Md5Context* context, uint8_t digest[16]);

// digest of data as 32 lower-case hex digits and a NUL (33 bytes).
void Md5Hex(const void* data, size_t size, char hex[33]);

}  // namespace rz
