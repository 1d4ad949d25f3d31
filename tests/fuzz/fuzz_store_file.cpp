// fuzz_store_file.cpp - the store-file layer reading a damaged file in each
// cipher mode: the first input byte picks the mode and the read pattern, the
// rest is the file as it lies on disk.  Reads go straight through the layer
// and through the buffered reader in store mode.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mime/buffered_file.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Seeds: a short message written through the layer in each mode.
    const std::string text = "From: a@b\r\nSubject: x\r\n\r\nbody line\r\n";
    for (uint8_t pick = 0; pick < 5; ++pick) {
        std::string path = rzfuzz::ScratchFolder() + "seed.bin";
        int h = rz::OpenStoreFile(rzfuzz::FuzzCipher(rzfuzz::ModeFromByte(pick)), path.c_str(),
                                  plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        if (h < 0) continue;
        rz::WriteStoreFileKeep(h, text.data(), static_cast<unsigned>(text.size()));
        rz::CloseStoreFile(h);
        std::string bytes(1, static_cast<char>(pick));
        int fd = plat::Open(path.c_str(), plat::kRdOnly | plat::kBinary);
        char buf[4096];
        int n;
        while (fd >= 0 && (n = plat::Read(fd, buf, sizeof buf)) > 0) bytes.append(buf, n);
        if (fd >= 0) plat::Close(fd);
        rzfuzz::WriteSeed("mode" + std::to_string(pick), bytes);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    rzfuzz::FdGuard fdGuard;
    uint8_t pick = data[0];
    uint8_t mode = rzfuzz::ModeFromByte(pick);
    std::string path = rzfuzz::WriteScratch("store.bin", data + 1, size - 1);

    int h = rz::OpenStoreFile(rzfuzz::FuzzCipher(mode), path.c_str(), plat::kRdOnly | plat::kBinary);
    if (h >= 0) {
        long length = rz::StoreFileLength(h);
        if (length > static_cast<long>(size) + 8) __builtin_trap();  // logical length beyond the file
        std::vector<uint8_t> buf(9000);
        unsigned chunk = 1 + (pick >> 3) * 37;
        int n;
        long total = 0;
        while ((n = rz::ReadStoreFile(h, buf.data(), chunk)) > 0) {
            if (static_cast<unsigned>(n) > chunk) __builtin_trap();
            total += n;
            if (total > static_cast<long>(size) + 8) __builtin_trap();
        }
        if (length > 3) {
            rz::SeekStoreFile(h, length / 3);
            rz::ReadStoreFile(h, buf.data(), 9000);
            rz::SeekStoreFile(h, length - 1);
            rz::ReadStoreFile(h, buf.data(), 7);
        }
        rz::SeekStoreFile(h, length + 100);
        rz::ReadStoreFile(h, buf.data(), 10);
        rz::TellStoreFile(h);
        rz::CloseStoreFile(h);
    }

    h = rz::OpenStoreFile(rzfuzz::FuzzCipher(mode), path.c_str(), plat::kRdOnly | plat::kBinary);
    if (h >= 0) {
        rz::BufferedFile* state = new rz::BufferedFile;
        rz::ReaderInit(state, 1);
        char line[rz::kLineMax + 1];
        while (rz::ReaderReadLine(h, line, state, rz::kLineMax)) {}
        delete state;
        rz::CloseStoreFile(h);
    }
    return 0;
}
