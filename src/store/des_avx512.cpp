// des_avx512.cpp - the bit-sliced DES batch with AVX-512 words: 512 blocks
// at a time.  Any function of three words is one instruction here
// (VPTERNLOGQ), so each S-box output is eight such functions and seven
// selections.  The whole unit is compiled for AVX-512F (the kernel is
// included after the target is set); des_core.cpp calls it only on a
// processor that has it.
#include "store/des_simd.h"

#ifdef RZ_DES_X86

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

#include "store/des_bitslice.h"

namespace rz {
namespace {

struct Avx512Ops {
    using V = __m512i;
    static constexpr int kLanes = 8;
    static V Splat(uint64_t m) { return _mm512_set1_epi64(static_cast<long long>(m)); }
    static V Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static void Store(uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V And(V a, V b) { return _mm512_and_si512(a, b); }
    static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
    // Shifts through the compiler's vector type: GCC's shift intrinsics
    // pass an undefined operand that its warnings take for uninitialised.
    typedef uint64_t Lanes __attribute__((vector_size(64)));
    template <int N>
    static V Shl(V v) { return reinterpret_cast<V>(reinterpret_cast<Lanes>(v) << N); }
    template <int N>
    static V Shr(V v) { return reinterpret_cast<V>(reinterpret_cast<Lanes>(v) >> N); }
    // The truth table's bit a*4+b*2+c is the instruction's immediate.
    template <unsigned T>
    static V Fn3(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, T); }
    static V Select(V s, V x0, V x1) { return _mm512_ternarylogic_epi64(s, x1, x0, 0xCA); }
};

static_assert(bitslice::Kernel<Avx512Ops>::kBlocks == kDesAvx512Blocks);

}  // namespace

void DesBatchesAvx512(uint8_t* data, size_t batches, const uint64_t* keyMasks, int passes) {
    bitslice::Kernel<Avx512Ops>::Batches(data, batches, keyMasks, passes);
}

}  // namespace rz

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // RZ_DES_X86
