// change_log.cpp - recording a change in a mailbox's change log.
//
// The whole of changes.loc is locked (LockRegion from 0 to 0x7FFFFFFF) from
// reading the counter until the new counter is written; opening and locking
// are retried up to 1000 times in all with waits of 0 to 4 ms that keep the
// host's events flowing.  A counter file that had to be created is treated
// like an existing one once it is locked: another writer may have created
// it, locked it and counted first, so its value is read after the lock.
#include "store/change_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/record_layout.h"
#include "store/store_file.h"

namespace rz {

namespace {

constexpr int kAttempts = 1000;
constexpr long kWholeFile = 0x7FFFFFFF;
constexpr unsigned kRingBytes = kChangeRecordSize * kChangeRingRecords;  // 512

// Layout of a change record.
namespace change {
constexpr Field ChangeID{0, 4};
constexpr Field DateTime{4, 4};
constexpr Field MessageID{8, 4};
constexpr Field Change{12, 2};
constexpr Field Reserved{14, 2};
}  // namespace change

void ShortWait() { WaitPumping(static_cast<uint32_t>(std::rand() % 5)); }

// Locks the whole counter file, retrying while attempts are left.
bool LockCounter(int handle, int* attemptsLeft) {
    while (!LockRegion(handle, 0, kWholeFile)) {
        if (--*attemptsLeft <= 0) return false;
        ShortWait();
    }
    return true;
}

uint32_t ReadCounter(int handle) {
    uint8_t b[4];
    return plat::ReadAt(handle, b, 4, 0) == 4 ? GetU32(b) : 0;
}

// Opens an existing file for reading and writing; *missing tells that it
// failed because there is no file by that name (nothing, or a folder).
int OpenExisting(const char* path, bool* missing) {
    int h = TrackedOpen(path, plat::kRdWr | plat::kBinary);
    *missing = h < 0 && (errno == ENOENT || errno == EISDIR);
    return h;
}

// Appends the record to the ring; a code of this module.
int AppendRecord(const char* path, uint32_t last, const uint8_t* record) {
    uint8_t buffer[kRingBytes + kChangeRecordSize];
    // The ring is opened straight away when there is one to read; the first
    // change, or a ring that is missing, starts it at offset 0.
    bool missing = true;
    TrackedFile ring;
    if (last != 0) {
        ring = TrackedFile(OpenExisting(path, &missing));
    } else {
        missing = !FileExists(path);
    }
    if (missing) DebugTrace(kTraceConfig, "LogMailboxChange - logging file %s neexistuje\n", path);
    if (last == 0 || missing) {
        ring = TrackedFile(path, plat::kRdWr | plat::kBinary | plat::kCreat);
        if (!ring.valid()) {
            DebugTrace(kTraceConfig, "LogMailboxChange - error opening logging file %s\n", path);
            return kChangeLogCannotOpenRing;
        }
        std::memcpy(buffer, record, kChangeRecordSize);
        int written = plat::Write(ring.get(), buffer, kChangeRecordSize);
        ring.Close();
        if (written != static_cast<int>(kChangeRecordSize)) {
            DebugTrace(kTraceConfig, "LogMailboxChange - error writing logging file %s\n", path);
            return kChangeLogCannotWriteRing;
        }
        return kChangeLogOk;
    }

    if (!ring.valid()) {
        DebugTrace(kTraceConfig, "LogMailboxChange - error opening logging file %s\n", path);
        return kChangeLogCannotOpenRing;
    }
    int h = ring.get();
    // One byte more than the ring tells a longer (foreign) file, whose last
    // kRingBytes are the ring; a ring of its own size is read whole at once.
    long length = plat::ReadAt(h, buffer, kRingBytes + 1, 0);
    bool readOk = length >= 0;
    if (length > static_cast<long>(kRingBytes)) {
        long total = plat::Length(h);
        readOk = total >= static_cast<long>(kRingBytes) &&
                 plat::ReadAt(h, buffer, kRingBytes, total - static_cast<long>(kRingBytes)) ==
                     static_cast<int>(kRingBytes);
        length = kRingBytes;
    }
    if (!readOk) {
        DebugTrace(kTraceConfig, "LogMailboxChange - error reading logging file %s\n", path);
        return kChangeLogCannotReadRing;
    }

    int records = static_cast<int>(length / kChangeRecordSize);
    for (int i = records > 5 ? records - 5 : 0; i < records; ++i) {
        const uint8_t* r = buffer + i * kChangeRecordSize;
        DebugTrace(kTraceConfig, "LogMailboxChange (%d) ChangeID=%lX, DateTime=%lX, MessageID=%lX, Change=%hX\n", i,
                   static_cast<unsigned long>(GetU32(r, change::ChangeID)),
                   static_cast<unsigned long>(GetU32(r, change::DateTime)),
                   static_cast<unsigned long>(GetU32(r, change::MessageID)),
                   static_cast<unsigned short>(GetU16(r, change::Change)));
    }
    uint32_t lastRecorded = records ? GetU32(buffer + (records - 1) * kChangeRecordSize, change::ChangeID) : 0;
    if (records == 0 || lastRecorded != last)
        DebugTrace(kTraceConfig, "LogMailboxChange - last change index %lX does not correspond to the records\n",
                   static_cast<unsigned long>(lastRecorded));

    unsigned size;
    if (length == static_cast<long>(kRingBytes)) {
        std::memmove(buffer, buffer + kChangeRecordSize, kRingBytes - kChangeRecordSize);
        std::memcpy(buffer + kRingBytes - kChangeRecordSize, record, kChangeRecordSize);
        size = kRingBytes;
    } else {
        std::memcpy(buffer + length, record, kChangeRecordSize);
        size = static_cast<unsigned>(length) + kChangeRecordSize;
    }
    int written = plat::WriteAt(h, buffer, size, 0);
    ring.Close();
    if (written != static_cast<int>(size)) {
        DebugTrace(kTraceConfig, "LogMailboxChange - error writing logging file %s\n", path);
        return kChangeLogCannotWriteRing;
    }
    return kChangeLogOk;
}

}  // namespace

int LogMailboxChange(const char* folder, uint32_t messageId, uint16_t changeKind, uint32_t* newChangeId) {
    char dir[kPathSize];
    std::snprintf(dir, sizeof dir, "%s", folder ? folder : "");
    size_t n = std::strlen(dir);
    if (n && dir[n - 1] != '/' && dir[n - 1] != '\\' && n + 1 < sizeof dir) {
        dir[n] = '/';
        dir[n + 1] = 0;
    }
    char locPath[kPathSize + 16], chaPath[kPathSize + 16];
    std::snprintf(locPath, sizeof locPath, "%schanges.loc", dir);
    std::snprintf(chaPath, sizeof chaPath, "%schanges.cha", dir);

    int attempts = kAttempts;
    bool missing = false;
    TrackedFile counter(OpenExisting(locPath, &missing));
    if (!missing) {
        while (!counter.valid()) {
            if (--attempts <= 0) {
                DebugTrace(kTraceConfig, "LogMailboxChange - error opening changes.loc file %s\n", locPath);
                return kChangeLogCannotOpenCounter;
            }
            ShortWait();
            counter = TrackedFile(locPath, plat::kRdWr | plat::kBinary);
        }
        if (!LockCounter(counter.get(), &attempts)) {
            counter.Close();
            DebugTrace(kTraceConfig, "LogMailboxChange - error locking changes.loc file %s\n", locPath);
            return kChangeLogCannotLockCounter;
        }
    } else {
        counter = TrackedFile(locPath, plat::kRdWr | plat::kBinary | plat::kCreat, 0x1FF);
        if (!counter.valid()) {
            DebugTrace(kTraceConfig, "LogMailboxChange - error creating new changes.loc file %s\n", locPath);
            return kChangeLogCannotCreateCounter;
        }
        if (!LockCounter(counter.get(), &attempts)) {
            counter.Close();
            DebugTrace(kTraceConfig, "LogMailboxChange - error locking new changes.loc file %s\n", locPath);
            return kChangeLogCannotLockNewCounter;
        }
    }
    int loc = counter.get();
    uint32_t last = ReadCounter(loc);
    DebugTrace(kTraceConfig, "LogMailboxChange - %s locked, last change=%lx\n", locPath,
               static_cast<unsigned long>(last));

    uint8_t record[kChangeRecordSize] = {0};
    BrokenDownTime now;
    PutU32(record, change::ChangeID, last + 1);
    PutU32(record, change::DateTime, GetNow(&now));
    PutU32(record, change::MessageID, messageId);
    PutU16(record, change::Change, changeKind);
    PutU16(record, change::Reserved, 0);

    int code = AppendRecord(chaPath, last, record);
    if (code == kChangeLogOk) {
        uint8_t b[4];
        PutU32(b, last + 1);
        if (plat::WriteAt(loc, b, 4, 0) == 4) {
            if (newChangeId) *newChangeId = last + 1;
        } else {
            DebugTrace(kTraceConfig, "LogMailboxChange - error writing logging file %s\n", locPath);
            code = kChangeLogCannotWriteRing;
        }
    }
    UnlockRegion(loc, 0, kWholeFile);
    counter.Close();
    return code;
}

}  // namespace rz
