// attachment_list.cpp - records of .sou files and Pascal strings of .so3
// files, read and written through the store-file layer.
#include "store/attachment_list.h"

#include <cstring>

#include "store/store_file.h"

namespace rz {

int ReadSouRecord(int handle, SouRecord* record) {
    return ReadStoreFile(handle, record->bytes, kSouRecordSize) == static_cast<int>(kSouRecordSize) ? kSouDone : kSouEnd;
}

int WriteSouRecord(int handle, const SouRecord& record) {
    return WriteStoreFileKeep(handle, record.bytes, kSouRecordSize) == static_cast<int>(kSouRecordSize) ? kSouDone : kSouFailed;
}

int ReadPascalFromStore(int handle, uint8_t* dst) {
    uint8_t n;
    if (ReadStoreFile(handle, &n, 1) != 1) return kSouEnd;
    dst[0] = n;
    if (n && ReadStoreFile(handle, dst + 1, n) != n) return kSouEnd;
    return kSouDone;
}

int WritePascalToStore(int handle, const uint8_t* pascal) {
    unsigned n = 1u + pascal[0];
    return WriteStoreFileKeep(handle, pascal, n) == static_cast<int>(n) ? kSouDone : kSouFailed;
}

int WriteTextAsPascal(int handle, const char* text) {
    uint8_t p[256];
    size_t n = text ? std::strlen(text) : 0;
    // The length byte reaches 255 at most; a 255-character text is written whole as 256 bytes, a
    // 256-character one as a single 0.
    if (n >= 256) n = 0;
    p[0] = static_cast<uint8_t>(n);
    if (n) std::memcpy(p + 1, text, n);
    return WritePascalToStore(handle, p);
}

}  // namespace rz
