// fuzz_attachment_list.cpp - the attachment list (.sou records) and its long
// names (.so3 Pascal strings) read from a damaged file in a chosen mode.
#include <string>

#include "fuzz_support.h"
#include "platform/files.h"
#include "store/attachment_list.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    rzfuzz::FdGuard fdGuard;
    uint8_t mode = rzfuzz::ModeFromByte(data[0]);
    std::string path = rzfuzz::WriteScratch("list.sou", data + 1, size - 1);
    int h = rz::OpenStoreFile(rzfuzz::FuzzCipher(mode), path.c_str(), plat::kRdOnly | plat::kBinary);
    if (h < 0) return 0;
    rz::SouRecord record;
    while (rz::ReadSouRecord(h, &record) == 0) {}
    rz::SeekStoreFile(h, 0);
    uint8_t pascal[256];
    while (rz::ReadPascalFromStore(h, pascal) == 0) {}
    rz::CloseStoreFile(h);
    return 0;
}
