// archive_reader.cpp - index walk and record restoring over the open part.
#include "store/archive_reader.h"

#include <cstring>

#include "common/diag.h"
#include "common/text.h"
#include "store/archive.h"
#include "store/archive_format.h"
#include "store/record_layout.h"
#include "store/store_file.h"
#include "store/zas_record.h"

namespace rz {

namespace {

// Progress of one restore, shared by the two callbacks below: ReadRecordData counts left down,
// WriteRestored keeps crc, size and the two flags. The flags outlive the decoding loop, so
// RestoreArchiveRecord can tell why it stopped.
struct RestoreState {
    int data;
    uint32_t left;      // compressed or stored bytes still to read
    ExplodeWriteFn write;
    void* context;
    uint32_t crc;
    uint64_t size;
    uint32_t expected;  // the recorded uncompressed size: nothing beyond it is handed on
    bool overrun;
    bool writeFailed;
};

// Reads on from the data file's current position, so nothing may seek between the record header
// and the last byte. Capping at left keeps the decoder out of the next record; 0 means the end of
// the record, -1 a failed read.
int ReadRecordData(void* context, uint8_t* buffer, unsigned size) {
    auto* s = static_cast<RestoreState*>(context);
    if (s->left == 0) return 0;
    if (size > s->left) size = s->left;
    if (size > 32768) size = 32768;
    int n = ReadStoreFile(s->data, buffer, size);
    if (n <= 0) return n < 0 ? -1 : 0;
    s->left -= static_cast<uint32_t>(n);
    return n;
}

// A nonzero return stops the decoding. The size is checked before the sink is called: with
// expected 100 and 90 bytes done, a chunk of 20 sets overrun and none of it is handed on.
int WriteRestored(void* context, const uint8_t* data, unsigned size) {
    auto* s = static_cast<RestoreState*>(context);
    if (s->size + size > s->expected) {
        s->overrun = true;
        return 1;
    }
    s->crc = ArchiveCrc32(s->crc, data, size);
    s->size += size;
    if (s->write(s->context, data, size) != 0) {
        s->writeFailed = true;
        return 1;
    }
    return 0;
}

}  // namespace

// Returns 0 both at the end of the index and when visit stops the walk by returning false; -1
// means no open part or a failed read.
int ForEachArchiveEntry(bool (*visit)(void* context, const ArchiveIndexEntry& entry), void* context) {
    int index, data;
    if (!ArchivePartHandles(&index, &data)) return -1;
    long length = StoreFileLength(index);
    if (length < 0 || SeekStoreFile(index, archive::kPartHeaderSize) < 0) return -1;
    uint8_t block[200 * archive::kIndexEntrySize];
    long at = archive::kPartHeaderSize;
    // An incomplete entry at the end is ignored: a length of 68 leaves 56 bytes after the header,
    // want is cut to 51, three entries are visited and the last 5 bytes stay unread.
    while (at + static_cast<long>(archive::kIndexEntrySize) <= length) {
        long want = length - at;
        if (want > static_cast<long>(sizeof block)) want = sizeof block;
        want -= want % archive::kIndexEntrySize;
        int n = ReadStoreFile(index, block, static_cast<unsigned>(want));
        if (n != want) return -1;
        for (long i = 0; i < n; i += archive::kIndexEntrySize) {
            const uint8_t* e = block + i;
            ArchiveIndexEntry entry;
            if (e[0] == 0) {
                entry.isKey = true;
                for (size_t k = 0; k < archive::kKeyCount; ++k)
                    entry.keys[k] = GetU32(e + archive::EntryKeys.offset + 4 * k);
            } else {
                GetPascalField(entry.name, e, archive::EntryName);
                entry.offset = GetU32(e, archive::EntryOffset);
            }
            if (!visit(context, entry)) return 0;
        }
        at += n;
    }
    return 0;
}

// Success leaves the data file positioned on the first byte after the record header, which
// RestoreArchiveRecord relies on.
int ReadArchiveRecordInfo(uint32_t offset, ArchiveRecordInfo* info) {
    int index, data;
    if (!ArchivePartHandles(&index, &data)) return -1;
    long length = StoreFileLength(data);
    uint8_t h[archive::kRecordHeaderSize];
    if (length < 0 || offset < archive::kPartHeaderSize ||
        static_cast<long>(offset) + static_cast<long>(sizeof h) > length ||
        SeekStoreFile(data, offset) != static_cast<long>(offset) ||
        ReadStoreFile(data, h, sizeof h) != static_cast<int>(sizeof h))
        return -1;
    if (h[archive::RecordMark.offset] != archive::kRecordMarkValue ||
        GetU16(h, archive::RecordVersion) != archive::kRecordVersionValue)
        return -1;
    *info = ArchiveRecordInfo{};
    info->method = h[archive::RecordMethod.offset];
    info->crc = GetU32(h, archive::RecordCrc);
    info->dataSize = GetU32(h, archive::RecordDataSize);
    info->size = GetU32(h, archive::RecordSize);
    GetPascalField(info->name, h, archive::RecordName);
    // The sum is taken in 64 bits, so a huge recorded dataSize cannot wrap round and pass as lying
    // inside the file.
    if (static_cast<uint64_t>(offset) + sizeof h + info->dataSize > static_cast<uint64_t>(length)) return -1;
    if (info->method != archive::kMethodStored && info->method != archive::kMethodImploded) return -1;
    return 0;
}

// Requiring more than four characters keeps the suffix pointer inside the name and rejects a bare
// ".ZAS".
bool IsHeaderRecord(const ArchiveRecordInfo& info) {
    size_t length = std::strlen(info.name);
    return info.method == archive::kMethodStored && info.size == kZasRecordSize &&
           info.dataSize == kZasRecordSize && length > 4 && CompareNoCase(info.name + length - 4, ".ZAS") == 0;
}

// The sink receives data while it is being decoded, so it may already hold bytes when the result
// is a failure or a bad CRC.
int RestoreArchiveRecord(uint32_t offset, ExplodeWriteFn write, void* context, ArchiveRecordInfo* out) {
    ArchiveRecordInfo info;
    if (ReadArchiveRecordInfo(offset, &info) != 0) return kRestoreNoRecord;
    if (out) *out = info;
    int index, data;
    ArchivePartHandles(&index, &data);
    RestoreState s{data, info.dataSize, write, context, 0, 0, info.size, false, false};
    bool decoded = true;
    if (info.method == archive::kMethodStored) {
        uint8_t buffer[8192];
        for (;;) {
            int n = ReadRecordData(&s, buffer, sizeof buffer);
            if (n < 0) decoded = false;
            if (n <= 0) break;
            if (WriteRestored(&s, buffer, static_cast<unsigned>(n)) != 0) break;
        }
        if (s.left) decoded = false;
    } else {
        TrackedMemory work(kExplodeWorkSize);
        if (!work.valid()) return kRestoreNoRecord;
        int code = Explode(work.get<void>(), ReadRecordData, WriteRestored, &s);
        work.Reset();
        decoded = code == kExplodeOk;
    }
    // The flags are tested before decoded, because a stop requested by WriteRestored also leaves
    // the decoding incomplete and would otherwise hide a failed write behind kRestoreDamaged.
    if (s.overrun) return kRestoreDamaged;
    if (s.writeFailed) return kRestoreWriteFailed;
    if (!decoded || s.size != info.size) return kRestoreDamaged;
    if (IsHeaderRecord(info)) return kRestoreUnchecked;
    return s.crc == info.crc ? kRestoreOk : kRestoreBadCrc;
}

}  // namespace rz
