// mfd_file.cpp - reading (and, for tests and tools, writing) the letter
// structure records.  Each text is at most 65535 bytes, so memory stays
// bounded per record; a damaged list is refused whole.
#include "store/mfd_file.h"

#include "platform/files.h"
#include "store/record_layout.h"
#include "store/store_file.h"

namespace rz {

namespace {

// What one read of n bytes found.
enum ReadOutcome { kWhole, kCleanEnd /* nothing read */, kShort };

// Separates an end between records from one inside a record. A request for 0 bytes is whole
// without a read, which lets empty texts through.
ReadOutcome ReadExact(int h, void* buf, unsigned n) {
    if (n == 0) return kWhole;
    int got = ReadStoreFile(h, buf, n);
    if (got == static_cast<int>(n)) return kWhole;
    return got <= 0 ? kCleanEnd : kShort;
}

// The length is at most 65535, so a forged one can't ask for more than that. An end at any point
// is a failure here, because a text never starts a record.
bool ReadText(int h, std::string* out) {
    uint8_t b[2];
    if (ReadExact(h, b, 2) != kWhole) return false;
    unsigned n = GetU16(b);
    out->assign(n, '\0');
    return ReadExact(h, out->data(), n) == kWhole;
}

bool WriteAll(int h, const void* p, unsigned n) { return WriteStoreFileKeep(h, p, n) == static_cast<int>(n); }

bool WriteText(int h, const std::string& s) {
    // Refused before anything is written: a size of 65536 would be stored as length 0 and its
    // bytes read as the next fields.
    if (s.size() > 0xFFFF) return false;
    uint8_t b[2];
    PutU16(b, static_cast<uint16_t>(s.size()));
    return WriteAll(h, b, 2) && WriteAll(h, s.data(), static_cast<unsigned>(s.size()));
}

}  // namespace

MfdReadResult ReadMfdList(const char* path, const StoreCipher& cipher, std::vector<MfdRecord>* records) {
    records->clear();
    StoreFile f(cipher, path, plat::kRdOnly | plat::kBinary);
    if (!f.ok()) return kMfdNotOpened;
    // Running out of memory for a text or for the vector ends as kMfdInvalid instead of leaving as
    // an exception.
    try {
        for (;;) {
            uint8_t b[4];
            ReadOutcome rc = ReadExact(f.get(), b, 4);
            // The list may end only here, on the border between two records.
            if (rc == kCleanEnd) break;
            if (rc == kShort) {  // a record cut off inside its flag word
                records->clear();
                return kMfdInvalid;
            }
            MfdRecord r;
            r.flag = GetU32(b);
            // The chain runs left to right in file order, so its terms can't be reordered. b is
            // reused for the body number, the flag having been taken from it already.
            if (!ReadText(f.get(), &r.name) || !ReadText(f.get(), &r.parent) || !ReadText(f.get(), &r.charset) ||
                !ReadText(f.get(), &r.contentType) || !ReadText(f.get(), &r.headers) || !ReadText(f.get(), &r.extra) ||
                ReadExact(f.get(), b, 4) != kWhole || r.name.empty()) {
                records->clear();
                return kMfdInvalid;
            }
            // The stored value 0xFFFFFFFF becomes -1, a part without a file.
            r.bodyNumber = static_cast<int32_t>(GetU32(b));
            records->push_back(std::move(r));
        }
    } catch (...) {
        records->clear();
        return kMfdInvalid;
    }
    return kMfdRead;
}

// The fields must follow the order in which ReadMfdList takes them. A failure midway leaves the
// file on disk, cut short, for the caller to deal with.
MfdWriteResult WriteMfdList(const char* path, const StoreCipher& cipher, const std::vector<MfdRecord>& records) {
    StoreFile f(cipher, path, plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
    if (!f.ok()) return kMfdNotCreated;
    for (const MfdRecord& r : records) {
        uint8_t b[4];
        PutU32(b, r.flag);
        if (!WriteAll(f.get(), b, 4) || !WriteText(f.get(), r.name) || !WriteText(f.get(), r.parent) ||
            !WriteText(f.get(), r.charset) || !WriteText(f.get(), r.contentType) || !WriteText(f.get(), r.headers) ||
            !WriteText(f.get(), r.extra))
            return kMfdWriteFailed;
        PutU32(b, static_cast<uint32_t>(r.bodyNumber));
        if (!WriteAll(f.get(), b, 4)) return kMfdWriteFailed;
    }
    return f.Close() == 0 ? kMfdWritten : kMfdWriteFailed;
}

}  // namespace rz
