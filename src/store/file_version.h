// file_version.h - whether a small file read earlier still holds what was
// read, judged by its status alone, for the settings files read again and
// again while mail is delivered (a box's kelt.lek, kelt.cmf).
//
// A file is the same when its device, inode, size and its modification and
// change times (to the nanosecond) are.  Times only tell a later change when
// it falls in a later tick of the file system's clock, so a copy is kept only
// once the file's last modification is kSettleSeconds in the past: any
// change after the read then gets a later time.  A file whose status cannot
// be had is never the same.
#pragma once

#include "platform/files.h"

namespace rz {

constexpr long kSettleSeconds = 2;   // above the coarsest file-time step (2 s)

bool SameFileVersion(const plat::FileStatus& a, const plat::FileStatus& b);
// The file (or folder) of this status may be cached: its last modification
// lies kSettleSeconds or more in the past.
bool SettledVersion(const plat::FileStatus& status);

}  // namespace rz
