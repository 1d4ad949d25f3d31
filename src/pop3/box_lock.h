// box_lock.h - one POP3 session per account at a time.
//
// Two sessions of one account at once would fetch every message twice and
// rewrite the account's box file under each other.  A session therefore
// holds an exclusive lock for the whole of its work on the server and the
// box file.  The lock is taken on a small companion file of the box file in
// the queue folder, named by the box file's prefix, sixteen hex digits of
// the MD5 of the account key and ".pml"; unlike the box file, which is
// replaced by a rename whenever it is rewritten, that file never changes, so
// its lock stays on the one file every session opens.  It is an
// open-file-description lock (platform locks): a second session is refused
// whether it runs in another process, on another workstation or in this
// process.  The file is left in place (removing it would let a session lock
// a file that no longer has a name).
//
// Results of LockPOP3Account: kAccountLocked (also when there is no queue
// folder, so nothing to guard, or the file system offers no lock or no
// such file: the session then runs unguarded as it always did), or
// kAccountBusy when another session holds the account.
#pragma once

#include "common/diag.h"

namespace rz {

constexpr int kAccountLocked = 0;
constexpr int kAccountBusy = 1;

// Holds the account's lock until destroyed (closing the lock file's
// handle ends the lock).
class AccountLock {
public:
    AccountLock() = default;
    AccountLock(const AccountLock&) = delete;
    AccountLock& operator=(const AccountLock&) = delete;
    bool held() const { return file_.valid(); }

private:
    friend int LockPOP3Account(const char* user, const char* server, AccountLock* lock);
    TrackedFile file_;
};

int LockPOP3Account(const char* user, const char* server, AccountLock* lock);

}  // namespace rz
