// header_crc.h - the CRC-32 that identifies a message without a Message-ID.
//
// The reflected CRC-32 of ISO 3309 (polynomial 0xEDB88320), chained over
// several pieces by passing the register on.  The register starts at
// 0xFFFFFFFF and, unlike the usual CRC-32, is used without the final
// inversion: box files written earlier hold identities made that way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rz {

constexpr uint32_t kHeaderCrcStart = 0xFFFFFFFFu;

uint32_t HeaderCrcUpdate(uint32_t crc, const void* data, size_t size);

}  // namespace rz
