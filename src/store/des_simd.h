// des_simd.h - the bit-sliced DES batches built for x86 vector instruction
// sets (des_avx2.cpp, des_avx512.cpp), each in a translation unit compiled
// for its set.  Only des_core.cpp calls them, and only after the processor
// has been seen to have the set.  A batch is kDesAvx2Blocks or
// kDesAvx512Blocks blocks; keyMasks as in des_bitslice.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rz {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RZ_DES_X86 1
constexpr size_t kDesAvx2Blocks = 256;
constexpr size_t kDesAvx512Blocks = 512;
void DesBatchesAvx2(uint8_t* data, size_t batches, const uint64_t* keyMasks, int passes);
void DesBatchesAvx512(uint8_t* data, size_t batches, const uint64_t* keyMasks, int passes);
#endif

}  // namespace rz
