// file_version.cpp - comparing file states for the caches of settings files.
#include "store/file_version.h"

#include "platform/clock.h"

namespace rz {

bool SameFileVersion(const plat::FileStatus& a, const plat::FileStatus& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs &&
           a.changedNs == b.changedNs && a.isFolder == b.isFolder && a.isRegular == b.isRegular;
}

bool SettledVersion(const plat::FileStatus& status) {
    // A time ahead of the clock (another machine's, or a clock set back)
    // never counts as settled.
    return status.modified + kSettleSeconds <= plat::Now();
}

}  // namespace rz
