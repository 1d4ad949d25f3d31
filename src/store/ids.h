// ids.h - message identifiers: GetID hands out the next value of the post
// office's counter file PostOfficeFolder + kelt.lzs (a little-endian u32,
// the last identifier given) under a lock of the whole file; a missing file
// is created holding the packed current date-time, which is the identifier
// given.  When the file cannot be created, or opened or locked within 100
// attempts, or the configuration is missing, the identifier comes from the
// clock.  Never fails.
#pragma once

#include <cstdint>

#include "store/config.h"

namespace rz {

inline constexpr char kIdCounterFile[] = "kelt.lzs";

uint32_t GetID(const PostOfficeConfig* config = CallConfig());
// (tick mod 1000) | (packed local date-time << 10).
uint32_t TimeBasedID();

}  // namespace rz
