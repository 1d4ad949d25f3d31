// change_log.h - the change log of a mailbox folder: changes.loc holds the
// ChangeID of the last change (a little-endian u32) and doubles as the lock
// that serialises writers on every machine; changes.cha holds the last 32
// change records of 16 bytes, oldest first.
//
// LogMailboxChange appends one record under the lock of the whole counter
// file.  When the ring cannot be written the counter stays unchanged, so the
// next writer reuses the same ChangeID.  Every outcome has its own code.
#pragma once

#include <cstdint>

namespace rz {

constexpr int kChangeLogOk = 0;
constexpr int kChangeLogCannotCreateCounter = 1;
constexpr int kChangeLogCannotLockNewCounter = 2;
constexpr int kChangeLogCannotOpenCounter = 3;
constexpr int kChangeLogCannotLockCounter = 4;
constexpr int kChangeLogCannotOpenRing = 5;
constexpr int kChangeLogCannotReadRing = 6;
constexpr int kChangeLogCannotWriteRing = 7;

constexpr unsigned kChangeRecordSize = 16;
constexpr unsigned kChangeRingRecords = 32;

// Records a change of kind `change` for message `messageId` in the mailbox
// folder; *newChangeId (when not null) receives the new ChangeID on success.
int LogMailboxChange(const char* folder, uint32_t messageId, uint16_t change,
                     uint32_t* newChangeId);

}  // namespace rz
