// des_avx2.cpp - the bit-sliced DES batch with AVX2 words: 256 blocks at a
// time.  The whole unit is compiled for AVX2 (the kernel is included after
// the target is set); des_core.cpp calls it only on a processor that has it.
#include "store/des_simd.h"

#ifdef RZ_DES_X86

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "store/des_bitslice.h"

namespace rz {
namespace {

struct Avx2Base {
    using V = __m256i;
    static constexpr int kLanes = 4;
    static V Zero() { return _mm256_setzero_si256(); }
    static V Ones() { return _mm256_set1_epi64x(-1); }
    static V Splat(uint64_t m) { return _mm256_set1_epi64x(static_cast<long long>(m)); }
    static V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    static V AndNot(V a, V b) { return _mm256_andnot_si256(b, a); }   // a & ~b
    template <int N>
    static V Shl(V v) { return _mm256_slli_epi64(v, N); }
    template <int N>
    static V Shr(V v) { return _mm256_srli_epi64(v, N); }
};

using Avx2Ops = bitslice::Logic<Avx2Base>;
static_assert(bitslice::Kernel<Avx2Ops>::kBlocks == kDesAvx2Blocks);

}  // namespace

void DesBatchesAvx2(uint8_t* data, size_t batches, const uint64_t* keyMasks, int passes) {
    bitslice::Kernel<Avx2Ops>::Batches(data, batches, keyMasks, passes);
}

}  // namespace rz

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // RZ_DES_X86
