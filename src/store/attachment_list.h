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

// Results of the operations below.
enum AttachmentListResult {
    kSouDone = 0,
    kSouEnd = 1,      // reading: the end of the file, or a short read
    kSouFailed = 1,   // writing: a write error
};

// kSouDone or kSouEnd.
int ReadSouRecord(int handle, SouRecord* record);
// kSouDone or kSouFailed.
int WriteSouRecord(int handle, const SouRecord& record);
// One Pascal string (length byte, then that many characters); dst holds 256.
// kSouDone or kSouEnd.
int ReadPascalFromStore(int handle, uint8_t* dst);
// kSouDone or kSouFailed.
int WritePascalToStore(int handle, const uint8_t* pascal);
// Writes text as a Pascal string, length 0 when it has 256 or more
// characters.  kSouDone or kSouFailed.
int WriteTextAsPascal(int handle, const char* text);

}  // namespace rz
