// zas_record.h - the message header record (.zas, 430 bytes), message file
// names and the three-character names of attachment files.
//
// A message is a set of files sharing a base name, its identifier as eight
// lower-case hexadecimal digits.  Header records are always read and written
// whole in mode 0 of the store-file layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/key_set.h"
#include "store/record_layout.h"

namespace rz {

constexpr size_t kZasRecordSize = 430;

struct ZasRecord {
    uint8_t bytes[kZasRecordSize];
};

namespace zas {
constexpr Field SenderText{0, 31};
constexpr Field SourceOffice{31, 9};
constexpr Field SourceKind{40, 1};
constexpr Field OwnerId{41, 9};
constexpr Field Key112{112, 9};
constexpr Field RecipientText{142, 31};
constexpr Field OfficeText{173, 9};
constexpr Field Route{182, 1};
constexpr Field UserText{183, 9};
constexpr Field Byte192{192, 1};
constexpr Field CreatedTime{213, 4};
constexpr Field LastAttemptTime{217, 4};
constexpr Field AttachmentCount{221, 4};
constexpr Field ZasFlags{225, 2};
constexpr Field AttemptCount{227, 1};
constexpr Field ArchivePart{232, 1};
constexpr Field NotBefore{233, 4};
constexpr Field NotAfter{237, 4};
constexpr Field Subject{241, 61};
constexpr Field ContentFlags{339, 1};
constexpr Field MessageDate{341, 4};
constexpr Field MessageID{345, 4};
constexpr Field OriginalID{349, 4};
constexpr Field SentPartLetter{353, 1};
constexpr Field Key395{395, 9};
constexpr Field SendDuration{425, 2};
constexpr Field ReceiptFlags{428, 1};
constexpr Field CipherMode{429, 1};

// ZasFlags bits.
constexpr uint16_t kHasLetter = 0x0001;
constexpr uint16_t kArchivedLetter = 0x0020;
constexpr uint16_t kArchivedAttachments = 0x0040;
constexpr uint16_t kClearedAfterSend = 0x0080;
constexpr uint16_t kBase52Names = 0x0400;
constexpr uint16_t kSending = 0x2000;

constexpr uint32_t kNotBeforeInitial = 0x00210000;   // 1980-01-01 00:00:00
constexpr uint32_t kNotAfterInitial = 0xEF9FBF7D;    // 2099-12-31 23:59:58
}  // namespace zas

// A new header: all zero except the times (now), a new identifier from
// GetID (MessageID and OriginalID) and NotBefore/NotAfter.
void InitZasRecord(ZasRecord* record);
// "%08lx" of MessageID, or of CreatedTime when MessageID is 0; dst holds 9.
char* ZasBaseName(char* dst, const ZasRecord& record);

// The attachment file code of number n: base 53, or 52 when base52 is set.
// false (and dst "") for -1 or n at or above 27 * base * base.  dst holds 4.
bool NameCode3(char* dst, int32_t number, bool base52);

// Whole-record reading and writing through the store-file layer (mode 0
// with keys).  0 or -1.
int ReadZasFile(const char* path, const KeySet& keys, ZasRecord* record);
int WriteZasFile(const char* path, const KeySet& keys, const ZasRecord& record);

}  // namespace rz
