// des_core.cpp - DES over many blocks: the choice of path, the key masks
// of the bit-sliced batches, the portable batch, and the block-by-block
// cipher for what is too short to be worth a batch.
//
// A batch always runs whole: the blocks after the last full one are copied
// into a batch of zeros, run, and copied back, when there are enough of
// them to be cheaper that way than one by one.
#include "store/des_core.h"

#include <cstring>

#include "store/des_simd.h"

#include "store/des_bitslice.h"

namespace rz {

namespace {

// The portable word: two 64-bit lanes where the compiler has vector types
// (SSE2 on x86-64, NEON on AArch64, pairs of registers elsewhere), else one.
struct PortableBase {
#if defined(__GNUC__) || defined(__clang__)
    typedef uint64_t V __attribute__((vector_size(16)));
    static constexpr int kLanes = 2;
    static V Splat(uint64_t m) { return V{m, m}; }
#else
    using V = uint64_t;
    static constexpr int kLanes = 1;
    static V Splat(uint64_t m) { return m; }
#endif
    static V Zero() { return Splat(0); }
    static V Ones() { return Splat(~0ull); }
    static V Load(const uint8_t* p) {
        uint64_t lane[kLanes];
        std::memcpy(lane, p, sizeof lane);
        for (uint64_t& x : lane) x = FromLittleEndian(x);
        V v;
        std::memcpy(&v, lane, sizeof v);
        return v;
    }
    static void Store(uint8_t* p, V v) {
        uint64_t lane[kLanes];
        std::memcpy(lane, &v, sizeof lane);
        for (uint64_t& x : lane) x = FromLittleEndian(x);
        std::memcpy(p, lane, sizeof lane);
    }
    static V And(V a, V b) { return a & b; }
    static V Or(V a, V b) { return a | b; }
    static V Xor(V a, V b) { return a ^ b; }
    static V AndNot(V a, V b) { return a & ~b; }
    template <int N>
    static V Shl(V v) { return v << N; }
    template <int N>
    static V Shr(V v) { return v >> N; }

    static uint64_t FromLittleEndian(uint64_t x) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return __builtin_bswap64(x);
#else
        return x;
#endif
    }
};

using PortableKernel = bitslice::Kernel<bitslice::Logic<PortableBase>>;

void PortableBatches(uint8_t* data, size_t batches, const uint64_t* keyMasks, int passes) {
    PortableKernel::Batches(data, batches, keyMasks, passes);
}

using BatchesFn = void (*)(uint8_t*, size_t, const uint64_t*, int);

constexpr size_t kMaxBatchBlocks = 512;
static_assert(PortableKernel::kBlocks <= kMaxBatchBlocks);
#ifdef RZ_DES_X86
static_assert(kDesAvx2Blocks <= kMaxBatchBlocks && kDesAvx512Blocks <= kMaxBatchBlocks);
#endif

struct PathInfo {
    BatchesFn batches;   // null: block by block
    size_t batchBlocks;
    // From this many blocks on, a whole batch costs less than going block
    // by block (measured: a block by itself takes about 67 ns, a batch 1.9
    // us with AVX-512, 2.5 us with AVX2, 2.2 us portable; with double DES
    // both twice that).
    size_t minBlocks;
};

PathInfo InfoOf(DesPath path) {
    switch (path) {
#ifdef RZ_DES_X86
        case DesPath::kAvx512: return {DesBatchesAvx512, kDesAvx512Blocks, 26};
        case DesPath::kAvx2: return {DesBatchesAvx2, kDesAvx2Blocks, 34};
#endif
        case DesPath::kPortable: return {PortableBatches, PortableKernel::kBlocks, 32};
        default: return {nullptr, 1, 1};
    }
}

void OneByOne(const DesPass* passes, int passCount, uint8_t* data, size_t blocks) {
    for (size_t n = 0; n < blocks; ++n)
        for (int p = 0; p < passCount; ++p) {
            if (passes[p].decrypt) DesDecryptWith(*passes[p].schedule, data + 8 * n);
            else DesEncryptWith(*passes[p].schedule, data + 8 * n);
        }
}

// Masks of all ones or zeros for the key bits, in the order the rounds of
// each pass use them: a decryption takes the round keys backwards.
void FillKeyMasks(const DesPass* passes, int passCount, uint64_t* masks) {
    for (int p = 0; p < passCount; ++p)
        for (int round = 0; round < 16; ++round) {
            uint64_t k = passes[p].schedule->subkeys[passes[p].decrypt ? 15 - round : round];
            for (int bit = 0; bit < 48; ++bit) *masks++ = 0 - ((k >> (47 - bit)) & 1);
        }
}

DesPath DetectFastest() {
#ifdef RZ_DES_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return DesPath::kAvx512;
    if (__builtin_cpu_supports("avx2")) return DesPath::kAvx2;
#endif
    return DesPath::kPortable;
}

}  // namespace

bool DesPathAvailable(DesPath path) {
    switch (path) {
        case DesPath::kBlockByBlock:
        case DesPath::kPortable: return true;
        case DesPath::kAvx2: return DesFastestPath() == DesPath::kAvx2 || DesFastestPath() == DesPath::kAvx512;
        case DesPath::kAvx512: return DesFastestPath() == DesPath::kAvx512;
    }
    return false;
}

DesPath DesFastestPath() {
    static const DesPath fastest = DetectFastest();
    return fastest;
}

namespace {
DesPath& ActivePath() {
    static DesPath path = DesFastestPath();
    return path;
}
}  // namespace

DesPath DesActivePath() { return ActivePath(); }

void DesUsePath(DesPath path) {
    if (DesPathAvailable(path)) ActivePath() = path;
}

const char* DesPathName(DesPath path) {
    switch (path) {
        case DesPath::kBlockByBlock: return "block-by-block";
        case DesPath::kPortable: return "portable";
        case DesPath::kAvx2: return "avx2";
        case DesPath::kAvx512: return "avx512";
    }
    return "?";
}

void DesCryptBlocks(DesPath path, const DesPass* passes, int passCount, uint8_t* data, size_t blocks) {
    if (passCount < 1 || passCount > kDesMaxPasses) return;
    if (!DesPathAvailable(path)) path = DesFastestPath();
    PathInfo info = InfoOf(path);
    if (!info.batches || blocks < info.minBlocks) {
        OneByOne(passes, passCount, data, blocks);
        return;
    }
    uint64_t masks[kDesMaxPasses * 16 * 48];
    FillKeyMasks(passes, passCount, masks);
    size_t whole = blocks / info.batchBlocks;
    info.batches(data, whole, masks, passCount);
    size_t done = whole * info.batchBlocks;
    size_t rest = blocks - done;
    if (rest == 0) return;
    if (rest < info.minBlocks) {
        OneByOne(passes, passCount, data + 8 * done, rest);
        return;
    }
    alignas(64) uint8_t batch[8 * kMaxBatchBlocks] = {};
    std::memcpy(batch, data + 8 * done, 8 * rest);
    info.batches(batch, 1, masks, passCount);
    std::memcpy(data + 8 * done, batch, 8 * rest);
}

void DesEncryptBlocks(const DesSchedule& schedule, uint8_t* data, size_t blocks) {
    DesPass pass{&schedule, false};
    DesCryptBlocks(ActivePath(), &pass, 1, data, blocks);
}

void DesDecryptBlocks(const DesSchedule& schedule, uint8_t* data, size_t blocks) {
    DesPass pass{&schedule, true};
    DesCryptBlocks(ActivePath(), &pass, 1, data, blocks);
}

void DesEncryptBlocksDouble(const DesSchedule& first, const DesSchedule& second, uint8_t* data, size_t blocks) {
    DesPass passes[2] = {{&first, false}, {&second, false}};
    DesCryptBlocks(ActivePath(), passes, 2, data, blocks);
}

void DesDecryptBlocksDouble(const DesSchedule& first, const DesSchedule& second, uint8_t* data, size_t blocks) {
    DesPass passes[2] = {{&second, true}, {&first, true}};
    DesCryptBlocks(ActivePath(), passes, 2, data, blocks);
}

}  // namespace rz
