// archive_format.h - the layouts and names of the archive's part files,
// shared by the archive's writer and its readers.
//
// A part is an index file and a data file, each starting with a 12-byte
// header written unscrambled (Pascal "BRONTIXI" / "BRONTIXA", a zero byte,
// the u16 packed date of the day).  Everything after the header goes through
// the store-file layer in cipher mode 0:
//   index: 17-byte entries - a file entry (Pascal name of up to 12
//          characters, u32 offset of its record in the data file) and, after
//          the entry of every header record, a key entry (byte 0 = 0, four
//          u32 search keys);
//   data:  records of a 29-byte header (below) and the stored or imploded
//          bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/record_layout.h"

namespace rz {

namespace archive {

constexpr size_t kPartHeaderSize = 12;
constexpr Field Signature{0, 9};
constexpr Field SignatureZero{9, 1};
constexpr Field PartDate{10, 2};
inline constexpr char kIndexSignature[] = "BRONTIXI";
inline constexpr char kDataSignature[] = "BRONTIXA";

constexpr size_t kIndexEntrySize = 17;
constexpr Field EntryName{0, 13};     // Pascal, up to 12 characters; 0 marks a key entry
constexpr Field EntryOffset{13, 4};
constexpr Field EntryKeys{1, 16};     // key entry: four u32
constexpr size_t kKeyCount = 4;
// Header-record fields (Pascal hexadecimal numbers) that give the four keys.
inline constexpr size_t kKeySources[kKeyCount] = {183, 112, 41, 395};

constexpr size_t kRecordHeaderSize = 29;
constexpr Field RecordMark{0, 1};     // 'A'
constexpr Field RecordVersion{1, 2};  // 100
constexpr Field RecordMethod{3, 1};
constexpr Field RecordCrc{4, 4};      // CRC-32 of the uncompressed data
constexpr Field RecordDataSize{8, 4}; // bytes that follow the header
constexpr Field RecordSize{12, 4};    // uncompressed size
constexpr Field RecordName{16, 13};   // Pascal, upper case
constexpr uint8_t kRecordMarkValue = 'A';
constexpr uint16_t kRecordVersionValue = 100;
constexpr uint8_t kMethodStored = 1;
constexpr uint8_t kMethodImploded = 2;

constexpr unsigned kDictionarySize = 4096;
constexpr size_t kSampleSize = 2048;
constexpr unsigned kTrialPercent = 91;  // imploded when the sample shrinks below this

constexpr char kFirstPart = '@';
constexpr char kLastPart = 'Z';

}  // namespace archive

// The day's folder (ArchiveFolder + "YYYY/MM") and the part's file base
// (folder + "/DD", the part letter in lower case unless it is the first
// part, and "."); both buffers hold 300 bytes.
void ArchivePartPaths(const char* archiveFolder, uint16_t date, char letter, char* dayFolder, char* base);

// The literal coding for a file whose first bytes are sample: ASCII when at
// most 1 % of them are control characters (below 9, 11, 12, 14 to 31).
int ChooseLiteralCoding(const uint8_t* sample, size_t length);

// The common CRC-32 (ISO-HDLC), chained: start with 0.
uint32_t ArchiveCrc32(uint32_t crc, const void* data, size_t length);

// The 12-byte part header; CheckPartHeader is true when it holds signature
// and date.
void MakePartHeader(uint8_t* header, const char* signature, uint16_t date);
bool CheckPartHeader(const uint8_t* header, const char* signature, uint16_t date);

}  // namespace rz
