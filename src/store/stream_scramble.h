// stream_scramble.h - the byte scrambling of the store's stream modes.
//
// A stream-mode store file holds every byte b at file offset p as
//     ((b ^ key[1 + p % len]) + p) ^ (p >> 16)      (all in 8 bits)
// where len = key[0] (a signed count; 0 or less means no scrambling) and
// key[1..len] are the key bytes of the file's mode.  Both functions work in
// place on n bytes that lie at file offset start; UnscrambleStream undoes
// ScrambleStream.  They never fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rz {

void ScrambleStream(const uint8_t* key, uint32_t start, uint8_t* buf, size_t n);
void UnscrambleStream(const uint8_t* key, uint32_t start, uint8_t* buf, size_t n);

}  // namespace rz
