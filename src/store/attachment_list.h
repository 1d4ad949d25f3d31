// attachment_list.h - the attachment list of a message (.sou, 89-byte
// records in attachment order) and its long names (.so3, one Pascal string
// per record, length 0 when there is none).  Read and written through the
// store-file layer on handles the caller opened; each call moves the file
// position past what it read or wrote.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/record_layout.h"

namespace rz {

constexpr size_t kSouRecordSize = 89;

struct SouRecord {
    uint8_t bytes[kSouRecordSize];
};

namespace sou {
constexpr Field DisplayName{0, 80};   // Pascal: the short display name
constexpr Field Zero{80, 1};
constexpr Field RecordedTime{81, 4};  // packed date-time
constexpr Field Size{85, 4};          // size of the attachment file
}  // namespace sou

// 0, or 1 at the end or on a short read.
int ReadSouRecord(int handle, SouRecord* record);
int WriteSouRecord(int handle, const SouRecord& record);   // 0 or 1
// One Pascal string (length byte, then that many characters); dst holds 256.
// 0, or 1 at the end or on a short read.
int ReadPascalFromStore(int handle, uint8_t* dst);
int WritePascalToStore(int handle, const uint8_t* pascal);  // 0 or 1
// Writes text as a Pascal string, length 0 when it has 256 or more characters.
int WriteTextAsPascal(int handle, const char* text);       // 0 or 1

}  // namespace rz
