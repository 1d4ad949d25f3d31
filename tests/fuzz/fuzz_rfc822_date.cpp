// fuzz_rfc822_date.cpp - RFC 822 date parsing, and formatting of whatever
// packed value it gives.
#include <string>

#include "mime/rfc822_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t packed = rz::ParseRfc822Date(text.c_str());
    char out[rz::kRfc822DateSize];
    rz::FormatRfc822DateFromDos(out, packed);
    if (size >= 4) {
        uint32_t raw = data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24;
        rz::FormatRfc822DateFromDos(out, raw);
    }
    return 0;
}
