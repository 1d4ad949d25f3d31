// fuzz_tnef.cpp - the TNEF reader over a damaged winmail.dat.  The input
// follows the signature, so that every run reaches the attributes.
#include <string>

#include "fuzz_support.h"
#include "mime/tnef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    rzfuzz::FdGuard fdGuard;
    std::string bytes;
    if (size == 0 || data[0] != 0x78) bytes.assign("\x78\x9F\x3E\x22", 4);
    bytes.append(reinterpret_cast<const char*>(data), size);
    std::string path = rzfuzz::WriteScratch("winmail.dat", bytes.data(), bytes.size());
    rz::TnefMessage message;
    rz::ReadTnef(path.c_str(), &message);
    long fileSize = static_cast<long>(bytes.size());
    for (rz::TnefAttachment* a = message.Attachments; a; a = a->Next) {
        if (a->DataOffset < 0 || a->DataSize < 0 || a->DataOffset + a->DataSize > fileSize) __builtin_trap();
    }
    rz::FreeTnef(&message);
    return 0;
}
