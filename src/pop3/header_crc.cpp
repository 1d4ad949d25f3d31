// header_crc.cpp - the header CRC (see header_crc.h).
//
// The register is the archive's CRC-32 register without the inversion at
// either end, so both share one implementation (slicing by eight): inverting
// the register on the way in and the result on the way out cancels the
// inversions ArchiveCrc32 applies.
#include "pop3/header_crc.h"

#include "store/archive_format.h"

namespace rz {

uint32_t HeaderCrcUpdate(uint32_t crc, const void* data, size_t size) {
    return ~ArchiveCrc32(~crc, data, size);
}

}  // namespace rz
