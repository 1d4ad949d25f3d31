// fuzz_adr_file.cpp - the address-file reader (.adr, old and new format,
// every entry type) over a damaged file; the first byte picks the cipher
// mode the file is read with.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "store/adr_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string seed = std::string(1, 4) + "ADR";
    uint8_t entry[6 + 256] = {3, 0, 0, 1, 1, 0};
    entry[6] = 9;
    std::memcpy(entry + 7, "a@b.cz.cz", 9);
    seed.append(reinterpret_cast<char*>(entry), sizeof entry);
    rzfuzz::WriteSeed("type3", seed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    rzfuzz::FdGuard fdGuard;
    const rz::StoreCipher cipher = rzfuzz::FuzzCipher(rzfuzz::ModeFromByte(data[0]));
    std::string path = rzfuzz::WriteScratch("list.adr", data + 1, size - 1);
    int handle = -1, format = 0;
    if (rz::OpenAdrForReading(path.c_str(), cipher, &handle, &format) != 0) return 0;
    auto body = std::make_unique<rz::StructuredAddress>();
    rz::AdrEntryHeader header;
    for (int n = 0; n < 100000 && rz::ReadAdrEntryHeader(handle, format, &header) == 0; ++n) {
        if (header.type == 1 || (data[0] & 0x80) == 0) {
            if (rz::ReadAdrEntryBody(handle, format, header, body.get()) != 0) break;
        } else if (rz::SkipAdrEntryBody(handle, header.length) != 0) {
            break;
        }
    }
    rz::CloseStoreFile(handle);
    // The structured body parser on its own, over the raw bytes.
    rz::ParseStructuredAddress(data + 1, size - 1, body.get());
    return 0;
}
