// locks.cpp - non-blocking byte-range locks shared with other processes.
//
// Open-file-description locks (F_OFD_SETLK) belong to the open handle, not
// to the process, so a second handle of the same process is refused like
// another process or a Samba client; a classic POSIX lock would let the
// same process in twice.  Locks are exclusive.  A handle opened for reading
// only cannot hold an exclusive lock on this system; it takes a shared one,
// which still keeps every writer's lock out.  A conflict fails with EACCES
// (the system reports EAGAIN).  kLockToEnd covers the file to its end,
// whatever it grows to; an empty range is granted and holds nothing.
#include "platform/locks.h"

#include <fcntl.h>

#include <cerrno>

namespace plat {

namespace {

int SetLock(int handle, short type, long offset, long length) {
    if (offset < 0 || length < 0) {
        errno = EINVAL;
        return -1;
    }
    // An empty range holds nothing; the system would read length 0 as "to
    // the end" and keep everyone else out.
    if (length == 0) return 0;
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length == kLockToEnd ? 0 : length;
    lock.l_pid = 0;
    int r;
    do {
        r = ::fcntl(handle, F_OFD_SETLK, &lock);
    } while (r < 0 && errno == EINTR);
    if (r < 0 && errno == EBADF && type == F_WRLCK) {
        int mode = ::fcntl(handle, F_GETFL);
        if (mode >= 0 && (mode & O_ACCMODE) == O_RDONLY) {
            lock.l_type = F_RDLCK;
            do {
                r = ::fcntl(handle, F_OFD_SETLK, &lock);
            } while (r < 0 && errno == EINTR);
        } else {
            errno = EBADF;
        }
    }
    if (r < 0) {
        if (errno == EAGAIN) errno = EACCES;
        return -1;
    }
    return 0;
}

}  // namespace

int LockRange(int handle, long offset, long length) { return SetLock(handle, F_WRLCK, offset, length); }

int UnlockRange(int handle, long offset, long length) { return SetLock(handle, F_UNLCK, offset, length); }

}  // namespace plat
