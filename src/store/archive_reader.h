// archive_reader.h - reading the part opened by OpenArchive: its index
// entries, its record headers and the restored contents of its records
// (imploded records through our own explode decoder).
//
// A damaged part gives codes, never a crash: a record whose header is not a
// record header, whose data runs past the file, whose compressed data do not
// decode or whose size or CRC-32 does not match is reported as such.  No
// more than the recorded uncompressed size is ever handed on, however much
// a damaged record would expand to.
//
// The header record of a message (the stored 430 bytes named "%08lX.ZAS")
// is judged by its size alone: the checksum field of its record is not
// computed by every writer of the archive (many leave 0), and the sending
// confirmation rewrites the 430 bytes in place without touching it.
#pragma once

#include <cstdint>

#include "store/explode.h"

namespace rz {

struct ArchiveIndexEntry {
    bool isKey = false;
    char name[13] = {0};   // file entries: the stored name
    uint32_t offset = 0;   // file entries: the record's offset in the data file
    uint32_t keys[4] = {0};  // key entries
};

struct ArchiveRecordInfo {
    uint8_t method = 0;
    uint32_t crc = 0;
    uint32_t dataSize = 0;
    uint32_t size = 0;
    char name[13] = {0};
};

// Calls visit for each entry of the open part's index in order until it
// returns false.  0, or -1 when no part is open or the index cannot be read.
int ForEachArchiveEntry(bool (*visit)(void* context, const ArchiveIndexEntry& entry), void* context);

// 0, or -1 when there is no valid record header at offset.
int ReadArchiveRecordInfo(uint32_t offset, ArchiveRecordInfo* info);

constexpr int kRestoreOk = 0;
constexpr int kRestoreBadCrc = 1;      // restored, but the CRC-32 differs
constexpr int kRestoreDamaged = 2;     // the data do not decode or have the wrong size
constexpr int kRestoreWriteFailed = 3;
constexpr int kRestoreUnchecked = 4;   // a header record restored whole; it has no checksum to check
constexpr int kRestoreNoRecord = -1;   // no record header at offset, or no memory

// True for the record of a message's header record: stored, 430 bytes, a
// name ending in ".ZAS".
bool IsHeaderRecord(const ArchiveRecordInfo& info);

// Restores the record at offset, handing its bytes to write; *info (when not
// null) receives its header.  kRestoreOk, kRestoreBadCrc, kRestoreDamaged,
// kRestoreWriteFailed, kRestoreNoRecord, or kRestoreUnchecked for a header
// record whose data are all there (its checksum field is not looked at).
int RestoreArchiveRecord(uint32_t offset, ExplodeWriteFn write, void* context, ArchiveRecordInfo* info);

}  // namespace rz
