// accounting.cpp - the accounting log and its lock files.
//
// Log n (0..10) is RootFolder + "van.log" / "van%d.log" guarded by RootFolder
// + "wait.lck" / "wait%d.lck".  The lock is taken by creating the lock file
// exclusively and released by deleting it; a busy log is retried every
// 200 ms for 150 attempts before the next number is tried.  Closing removes
// the lock file only when this call took it; the open log is the call's.
#include "store/accounting.h"

#include <cstdio>
#include <cstring>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace rz {

namespace {

constexpr size_t kPathBufferSize = 300;
constexpr int kLastLogNumber = 10;
constexpr int kLockAttempts = 150;
constexpr unsigned kLockWaitMs = 200;

void LockFileName(char* dst, size_t size, int n) {
    if (n == 0) std::snprintf(dst, size, "%swait.lck", RootFolder());
    else std::snprintf(dst, size, "%swait%d.lck", RootFolder(), n);
}

void LogFileName(char* dst, size_t size, int n) {
    if (n == 0) std::snprintf(dst, size, "%svan.log", RootFolder());
    else std::snprintf(dst, size, "%svan%d.log", RootFolder(), n);
}

// The lock of log n is ours when this call created its lock file.
bool TakeLock(int n) {
    char path[kPathBufferSize];
    LockFileName(path, sizeof path, n);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        int h = TrackedOpen(path, plat::kCreat | plat::kExcl | plat::kWrOnly | plat::kBinary);
        if (h >= 0) {
            TrackedClose(h);
            return true;
        }
        WaitPumping(kLockWaitMs);
    }
    return false;
}

// The log a call has open between OpenAccounting and CloseAccounting (its
// slot); a call that ends with it open closes it.
struct OpenLog {
    TrackedFile file;
    int number = 0;
    bool lockHeld = false;  // this call created the lock file of number
    OpenLog() = default;
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;
    ~OpenLog() { Close(); }
    void Close() {
        file.Close();
        // Only a lock this call took is removed: the lock file of another
        // writer stays however often this is called.
        if (!lockHeld) return;
        lockHeld = false;
        char path[kPathBufferSize];
        LockFileName(path, sizeof path, number);
        plat::Remove(path);
    }
};

void Write(const char* text, size_t length) {
    OpenLog* log = CallSlot<OpenLog>();
    if (log != nullptr && log->file.valid() && length) plat::Write(log->file.get(), text, static_cast<unsigned>(length));
}

}  // namespace

int OpenAccounting() {
    DebugTrace(kTraceConfig, "    *Trying to open ucto file...\n");
    OpenLog* log = CallSlot<OpenLog>();
    if (log == nullptr) return 0;  // no call: no SystemFolder to log in
    int n = 0;
    while (!TakeLock(n)) {
        DebugTrace(kTraceConfig, "    * next van log no...\n");
        if (++n > kLastLogNumber) {
            LogText("%s", CZ("Účtování: chyba: nelze založit wait.lck!\n"));
            return 0;
        }
    }
    log->number = n;
    log->lockHeld = true;
    char path[kPathBufferSize];
    LogFileName(path, sizeof path, n);
    log->file = TrackedFile(path, plat::kRdWr | plat::kBinary);
    if (!log->file.valid()) log->file = TrackedFile(path, plat::kRdWr | plat::kBinary | plat::kCreat);
    if (!log->file.valid() || plat::Seek(log->file.get(), 0, SEEK_END) < 0) {
        LogText(CZ("Účtování: chyba: nelze otevřít van.log (%s)!\n"), path);
        CloseAccounting();
        return 0;
    }
    DebugTrace(kTraceConfig, CZ("    *Účtování: %s otevřeno.\n"), path);
    return 1;
}

void CloseAccounting() {
    DebugTrace(kTraceConfig, "%s", CZ("    *Účtování: uzavírám van.log.\n"));
    if (OpenLog* log = CallSlot<OpenLog>()) log->Close();
}

void AccountingWrite(const char* text) {
    if (!text) return;
    DebugTrace(kTraceConfig, CZ("    *Účtování: zapisuji str %s\n"), text);
    Write(text, std::strlen(text));
}

void AccountingWriteKeyword(const char* text) {
    if (!text) text = "";
    DebugTrace(kTraceConfig, CZ("    *Účtování: zapisuji keyword %s\n"), text);
    Write(text, std::strlen(text));
    Write("|", 1);
}

char* AccountingTimestamp(char* buffer) {
    plat::SystemTime t;
    plat::GetLocalTime(&t);
    std::snprintf(buffer, 32, "%hd.%hd.%hd %02hd:%02hd:%02hd", static_cast<short>(t.day),
                  static_cast<short>(t.month), static_cast<short>(t.year - 1900), static_cast<short>(t.hour),
                  static_cast<short>(t.minute), static_cast<short>(t.second));
    return buffer;
}

}  // namespace rz
