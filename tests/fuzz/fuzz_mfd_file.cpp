// fuzz_mfd_file.cpp - the letter structure records (.mfd) read from a
// damaged file in a chosen mode.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "store/mfd_file.h"

// Has WriteMfdList itself lay out a root and a child naming it as parent, then puts the mode byte
// in front, the shape LLVMFuzzerTestOneInput takes apart.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::vector<rz::MfdRecord> records(2);
    records[0].flag = 1;
    records[0].name = "root";
    records[0].contentType = "multipart/mixed";
    records[1].name = "part1";
    records[1].parent = "root";
    records[1].charset = "iso-8859-2";
    records[1].headers = "Content-Type: text/plain";
    records[1].bodyNumber = 1;
    std::string path = rzfuzz::ScratchFolder() + "seed.mfd";
    if (rz::WriteMfdList(path.c_str(), rzfuzz::FuzzCipher(rz::kModePlain), records) == 0) {
        FILE* f = std::fopen(path.c_str(), "rb");
        // ModeFromByte takes 4 % 6 = 4, the plain entry, so this byte must change if that table is
        // reordered.
        std::string bytes(1, 4);  // plain mode
        char buf[512];
        size_t n;
        while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        if (f) std::fclose(f);
        rzfuzz::WriteSeed("two.mfd", bytes);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    rzfuzz::FdGuard fdGuard;
    // Byte 0 stays out of the file; a one-byte input gives an empty one.
    std::string path = rzfuzz::WriteScratch("letter.mfd", data + 1, size - 1);
    std::vector<rz::MfdRecord> records;
    int rc = rz::ReadMfdList(path.c_str(), rzfuzz::FuzzCipher(rzfuzz::ModeFromByte(data[0])), &records);
    // A failed read must leave no partial records; the trap turns a breach into a crash.
    if (rc != 0 && !records.empty()) __builtin_trap();
    return 0;
}
