// box_lock.cpp - the account lock of a POP3 session (see box_lock.h).
#include "pop3/box_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "pop3/box_file.h"
#include "pop3/md5.h"

namespace rz {

// kAccountLocked comes back from every early exit too, with the caller's lock object left as it
// was, so the result only tells busy from not busy; held() shows whether a lock is really in hand.
int LockPOP3Account(const char* user, const char* server, AccountLock* lock) {
    if (InternetQueueFolder()[0] == 0) return kAccountLocked;
    TrackedText key(BoxAccountKey(user, server));
    if (!key) return kAccountLocked;
    char digest[33];
    Md5Hex(key.get(), std::strlen(key.get()), digest);
    key.reset();
    char prefix[5];
    BoxFilePrefix(user, prefix);
    char path[kPathSize];
    int n = std::snprintf(path, sizeof path, "%s%s%.16s.pml", InternetQueueFolder(), prefix, digest);
    // A cut path would name some other file, so a path that does not fit leaves the session
    // unguarded.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return kAccountLocked;
    TrackedFile file(path, plat::kRdWr | plat::kCreat | plat::kBinary, 0666);
    if (!file.valid()) {
        DebugTrace(kTraceSteps, "    *LockPOP3Account cannot open %s (errno %d)\n", path, errno);
        return kAccountLocked;
    }
    if (plat::LockRange(file.get(), 0, plat::kLockToEnd) != 0) {
        // Only EACCES is taken as another session's lock; other errors let the session go on
        // without one.
        bool busy = errno == EACCES;
        file.Close();
        if (busy) return kAccountBusy;
        DebugTrace(kTraceSteps, "    *LockPOP3Account cannot lock %s (errno %d)\n", path, errno);
        return kAccountLocked;
    }
    // Without the move, the local file would close on return and end the lock.
    lock->file_ = std::move(file);
    return kAccountLocked;
}

}  // namespace rz
