// des_core.h - DES over many 8-byte blocks at once, each block on its own
// (electronic code book), with schedules the caller owns.  A call runs one
// DES pass or several in a row over every block: double DES is two passes,
// E_K2(E_K1(x)) one way and D_K1(D_K2(y)) the other, done together so that
// each block is read and written once.
//
// The work goes by the fastest path the processor has, chosen once: 512
// blocks at a time bit-sliced with AVX-512, 256 with AVX2, otherwise a
// portable bit-sliced batch; calls or remainders of a few blocks go block
// by block with the table-driven cipher of des.h.  Every path gives the
// same bytes; nothing here can fail, and nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/des.h"

namespace rz {

// One pass over every block: encrypt or decrypt with a schedule.
struct DesPass {
    const DesSchedule* schedule;
    bool decrypt;
};

constexpr int kDesMaxPasses = 2;

// The ways of doing the work; the paths a processor lacks are not available.
enum class DesPath : uint8_t {
    kBlockByBlock,   // the table-driven cipher, one block after the other
    kPortable,       // bit-sliced in plain C++ (two 64-bit lanes where the compiler has vectors)
    kAvx2,           // bit-sliced, 256 blocks at a time
    kAvx512,         // bit-sliced, 512 blocks at a time
};

bool DesPathAvailable(DesPath path);
DesPath DesFastestPath();
const char* DesPathName(DesPath path);

// Runs passes[0], then passes[1], ... (at most kDesMaxPasses) over `blocks`
// blocks at data, in place, on the given path (one that is available).
void DesCryptBlocks(DesPath path, const DesPass* passes, int passCount, uint8_t* data, size_t blocks);

// The path the calls below take: the fastest unless changed.  Tests and
// benchmarks run the store's own calls on each path with it; a path that
// is not available leaves the setting as it was.
DesPath DesActivePath();
void DesUsePath(DesPath path);

// The same on the active path.
void DesEncryptBlocks(const DesSchedule& schedule, uint8_t* data, size_t blocks);
void DesDecryptBlocks(const DesSchedule& schedule, uint8_t* data, size_t blocks);
// Double DES with K1 = first, K2 = second: E_K2(E_K1(x)) and D_K1(D_K2(y)).
void DesEncryptBlocksDouble(const DesSchedule& first, const DesSchedule& second, uint8_t* data, size_t blocks);
void DesDecryptBlocksDouble(const DesSchedule& first, const DesSchedule& second, uint8_t* data, size_t blocks);

}  // namespace rz
