// locks.h - non-blocking byte-range locks shared with other processes and
// workstations.
//
// Open-file-description locks: a range locked through one handle is refused
// through every other handle, in this process or another.  A conflict fails
// with errno EACCES.  A length of 0x7FFFFFFF means to the end of the file.
#pragma once

namespace plat {

constexpr long kLockToEnd = 0x7FFFFFFF;

int LockRange(int handle, long offset, long length);    // 0 or -1
int UnlockRange(int handle, long offset, long length);  // 0 or -1

}  // namespace plat
