// zas_record.cpp - new header records, message base names, attachment file
// codes and whole-record reading and writing of .zas files.
#include "store/zas_record.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "platform/files.h"
#include "store/ids.h"
#include "store/store_file.h"

namespace rz {

namespace {
// Builds new header records, turns their identifiers and attachment numbers into file names, and
// reads or writes records whole. InitZasRecord only fills memory, so a caller that wants the
// record on disk passes it to WriteZasFile afterwards. ReadZasFile and WriteZasFile share the
// record size and the stream mode, so what one writes the other can read with the same keys.
constexpr char kFirstChars[] = "!#$%&'()-0123456789@^_`{}~\x7f";
constexpr char kOtherChars[] = "!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`{}~\x7f";
static_assert(sizeof kFirstChars - 1 == 27);
static_assert(sizeof kOtherChars - 1 == 53);
}  // namespace

void InitZasRecord(ZasRecord* record) {
    std::memset(record->bytes, 0, sizeof record->bytes);
    BrokenDownTime now;
    uint32_t packed = GetNow(&now);
    PutU32(record->bytes, zas::CreatedTime, packed);
    PutU32(record->bytes, zas::LastAttemptTime, packed);
    PutU32(record->bytes, zas::MessageDate, packed);
    uint32_t id = GetID();
    PutU32(record->bytes, zas::MessageID, id);
    PutU32(record->bytes, zas::OriginalID, id);
    PutU32(record->bytes, zas::NotBefore, zas::kNotBeforeInitial);
    PutU32(record->bytes, zas::NotAfter, zas::kNotAfterInitial);
}

char* ZasBaseName(char* dst, const ZasRecord& record) {
    uint32_t id = GetU32(record.bytes, zas::MessageID);
    // A record without an identifier still gets a usable name, from its creation time.
    if (id == 0) id = GetU32(record.bytes, zas::CreatedTime);
    std::snprintf(dst, 9, "%08x", id);
    return dst;
}

bool NameCode3(char* dst, int32_t number, bool base52) {
    dst[0] = 0;
    int32_t b = base52 ? 52 : 53;
    // The bound keeps the first index below 27: 75843 codes in base 53, 73008 in base 52. dst is
    // already "" when this refuses.
    if (number < 0 || number >= 27 * b * b) return false;
    // Number 0 gives "!!!" and, in base 53, 2809 (53 * 53) gives "#!!".
    dst[0] = kFirstChars[number / (b * b)];
    dst[1] = LowerChar(kOtherChars[(number % (b * b)) / b]);
    dst[2] = LowerChar(kOtherChars[number % b]);
    dst[3] = 0;
    return true;
}

int ReadZasFile(const char* path, const KeySet& keys, ZasRecord* record) {
    StoreFile f(StoreCipher{keys, kModeStream}, path, plat::kRdOnly | plat::kBinary);
    if (!f.ok()) return -1;
    if (ReadStoreFile(f.get(), record->bytes, kZasRecordSize) != static_cast<int>(kZasRecordSize)) return -1;
    return 0;
}

int WriteZasFile(const char* path, const KeySet& keys, const ZasRecord& record) {
    StoreFile f(StoreCipher{keys, kModeStream}, path, plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
    if (!f.ok()) return -1;
    if (WriteStoreFileKeep(f.get(), record.bytes, kZasRecordSize) != static_cast<int>(kZasRecordSize)) return -1;
    // A failed close counts as a failed write.
    return f.Close() == 0 ? 0 : -1;
}

}  // namespace rz
