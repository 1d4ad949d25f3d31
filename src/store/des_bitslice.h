// des_bitslice.h - DES on a batch of blocks at once, bit-sliced: word i of
// the batch holds bit i of every block, one block per bit position, so that
// one logical operation on words does the same step for all blocks.  The
// permutations (IP, E, P, FP) then cost nothing but the choice of words,
// and each S-box is a small circuit of logical operations.
//
// The kernel is written once over an operations type `Ops` that supplies
// the word (`Ops::V`, `Ops::kLanes` 64-bit lanes) and its operations; each
// instruction set instantiates it in a translation unit of its own, built
// for that set, so everything here has internal linkage.  A batch is
// 64 * kLanes blocks of 8 bytes in the store's byte mapping.
//
// The S-box circuits are derived here from the S-box tables at compile
// time: each output bit of an S-box is split on its first three inputs
// into eight functions of the last three, which are then chosen between by
// a tree of seven selections.  Where the instruction set evaluates any
// function of three words in one operation, an output costs fifteen
// operations; elsewhere the functions are built from two-input operations.
// No step depends on the data or the key.
//
// Key bits enter as masks, all ones or all zeros, one per round and S-box
// input (`keyMasks`, 48 per round, in the order the rounds use them); one
// batch may run several DES passes in a row (double DES), with the
// permutations between them cancelled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/des_tables.h"

namespace rz {
namespace {
namespace bitslice {

// --- Tables derived from the standard's.

// The word that holds DES bit d (1..64) of a block.  A block is read as a
// little-endian 64-bit number: its low half is DES bits 1..32 with bit 1 as
// the most significant, its high half bits 33..64 likewise.
constexpr int WordOf(int d) { return d <= 32 ? 32 - d : 96 - d; }

struct SboxTables {
    // leaf[j][t][v]: output bit t (0 = most significant) of S-box j as a
    // function of inputs b4 b5 b6 (truth table, bit b4*4+b5*2+b6) when
    // b1 b2 b3 = v.
    uint8_t leaf[8][4][8];
    // out[j][t]: the bit of f (0-based, before the XOR into L) that
    // output t of S-box j becomes after P.
    uint8_t out[8][4];
};

constexpr SboxTables MakeSboxTables() {
    SboxTables t{};
    for (int j = 0; j < 8; ++j)
        for (int bit = 0; bit < 4; ++bit) {
            for (int x = 0; x < 64; ++x) {
                int row = ((x >> 4) & 2) | (x & 1);
                int col = (x >> 1) & 0xF;
                int s = des_tables::kS[j][row * 16 + col];
                if ((s >> (3 - bit)) & 1) t.leaf[j][bit][x >> 3] |= static_cast<uint8_t>(1u << (x & 7));
            }
            for (int i = 0; i < 32; ++i)
                if (des_tables::kP[i] == 4 * j + bit + 1) t.out[j][bit] = static_cast<uint8_t>(i);
        }
    return t;
}

inline constexpr SboxTables kSbox = MakeSboxTables();

// --- Two-input building blocks for instruction sets without a three-input
// operation.  Base supplies V, Zero, Ones, And, Or, Xor and AndNot (a & ~b).

template <class Base>
struct Logic : Base {
    using V = typename Base::V;

    // A function of two words by its truth table (bit b*2+c).
    template <unsigned T>
    static V Fn2(V b, V c) {
        if constexpr (T == 0x0) return Base::Zero();
        else if constexpr (T == 0x1) return Base::AndNot(Base::Ones(), Base::Or(b, c));
        else if constexpr (T == 0x2) return Base::AndNot(c, b);
        else if constexpr (T == 0x3) return Base::AndNot(Base::Ones(), b);
        else if constexpr (T == 0x4) return Base::AndNot(b, c);
        else if constexpr (T == 0x5) return Base::AndNot(Base::Ones(), c);
        else if constexpr (T == 0x6) return Base::Xor(b, c);
        else if constexpr (T == 0x7) return Base::AndNot(Base::Ones(), Base::And(b, c));
        else if constexpr (T == 0x8) return Base::And(b, c);
        else if constexpr (T == 0x9) return Base::AndNot(Base::Ones(), Base::Xor(b, c));
        else if constexpr (T == 0xA) return c;
        else if constexpr (T == 0xB) return Base::Or(c, Base::AndNot(Base::Ones(), b));
        else if constexpr (T == 0xC) return b;
        else if constexpr (T == 0xD) return Base::Or(b, Base::AndNot(Base::Ones(), c));
        else if constexpr (T == 0xE) return Base::Or(b, c);
        else return Base::Ones();
    }

    // s ? x1 : x0, bit by bit.
    static V Select(V s, V x0, V x1) { return Base::Xor(x0, Base::And(Base::Xor(x0, x1), s)); }

    // A function of three words by its truth table (bit a*4+b*2+c).
    template <unsigned T>
    static V Fn3(V a, V b, V c) {
        constexpr unsigned lo = T & 0xF, hi = T >> 4;
        if constexpr (lo == hi) return Fn2<lo>(b, c);
        else if constexpr (lo == 0) return Base::And(a, Fn2<hi>(b, c));
        else if constexpr (hi == 0) return Base::AndNot(Fn2<lo>(b, c), a);
        else return Select(a, Fn2<lo>(b, c), Fn2<hi>(b, c));
    }
};

// --- The kernel.

template <class Ops>
struct Kernel {
    using V = typename Ops::V;
    static constexpr size_t kBlocks = 64 * static_cast<size_t>(Ops::kLanes);

    // Exchanges bit k+J of word i with bit k of word i+J for the words i
    // with (i & J) == 0 and the bits selected by mask: one step of the
    // transposition of a 64 x 64 bit matrix in every lane.
    template <int J>
    static void TransposeStep(V* w, uint64_t mask) {
        const V m = Ops::Splat(mask);
        for (int i = 0; i < 64; ++i) {
            if (i & J) continue;
            V t = Ops::And(Ops::Xor(Ops::template Shr<J>(w[i]), w[i + J]), m);
            w[i + J] = Ops::Xor(w[i + J], t);
            w[i] = Ops::Xor(w[i], Ops::template Shl<J>(t));
        }
    }

    // In every lane, word i bit k becomes word k bit i; its own inverse.
    static void Transpose(V* w) {
        TransposeStep<32>(w, 0x00000000FFFFFFFFull);
        TransposeStep<16>(w, 0x0000FFFF0000FFFFull);
        TransposeStep<8>(w, 0x00FF00FF00FF00FFull);
        TransposeStep<4>(w, 0x0F0F0F0F0F0F0F0Full);
        TransposeStep<2>(w, 0x3333333333333333ull);
        TransposeStep<1>(w, 0x5555555555555555ull);
    }

    // Output bit T of S-box J on the inputs b, XORed into its bit of l.
    template <int J, int T>
    static void SboxOutput(V* l, const V* b) {
        constexpr const uint8_t* leaf = kSbox.leaf[J][T];
        V x0 = Ops::template Fn3<leaf[0]>(b[3], b[4], b[5]);
        V x1 = Ops::template Fn3<leaf[1]>(b[3], b[4], b[5]);
        V x2 = Ops::template Fn3<leaf[2]>(b[3], b[4], b[5]);
        V x3 = Ops::template Fn3<leaf[3]>(b[3], b[4], b[5]);
        V x4 = Ops::template Fn3<leaf[4]>(b[3], b[4], b[5]);
        V x5 = Ops::template Fn3<leaf[5]>(b[3], b[4], b[5]);
        V x6 = Ops::template Fn3<leaf[6]>(b[3], b[4], b[5]);
        V x7 = Ops::template Fn3<leaf[7]>(b[3], b[4], b[5]);
        V y0 = Ops::Select(b[2], x0, x1);
        V y1 = Ops::Select(b[2], x2, x3);
        V y2 = Ops::Select(b[2], x4, x5);
        V y3 = Ops::Select(b[2], x6, x7);
        V z0 = Ops::Select(b[1], y0, y1);
        V z1 = Ops::Select(b[1], y2, y3);
        constexpr int to = kSbox.out[J][T];
        l[to] = Ops::Xor(l[to], Ops::Select(b[0], z0, z1));
    }

    template <int J>
    static void Sbox(V* l, const V* r, const uint64_t* keyMasks) {
        V b[6];
        for (int m = 0; m < 6; ++m)
            b[m] = Ops::Xor(r[des_tables::kE[6 * J + m] - 1], Ops::Splat(keyMasks[6 * J + m]));
        SboxOutput<J, 0>(l, b);
        SboxOutput<J, 1>(l, b);
        SboxOutput<J, 2>(l, b);
        SboxOutput<J, 3>(l, b);
    }

    // l ^= f(r, k) for one round.
    static void Round(V* l, const V* r, const uint64_t* keyMasks) {
        Sbox<0>(l, r, keyMasks);
        Sbox<1>(l, r, keyMasks);
        Sbox<2>(l, r, keyMasks);
        Sbox<3>(l, r, keyMasks);
        Sbox<4>(l, r, keyMasks);
        Sbox<5>(l, r, keyMasks);
        Sbox<6>(l, r, keyMasks);
        Sbox<7>(l, r, keyMasks);
    }

    // One batch in place: `passes` DES passes of 16 rounds each.
    static void Batch(uint8_t* data, const uint64_t* keyMasks, int passes) {
        V w[64];
        for (int i = 0; i < 64; ++i) w[i] = Ops::Load(data + 8 * Ops::kLanes * i);
        Transpose(w);
        V left[32], right[32];
        for (int i = 0; i < 32; ++i) {
            left[i] = w[WordOf(des_tables::kIP[i])];
            right[i] = w[WordOf(des_tables::kIP[32 + i])];
        }
        // The halves exchange roles every round instead of places; after 16
        // rounds the output (R16, L16) is the next pass's (L0, R0), as FP
        // followed by IP is the identity.
        V* a = left;
        V* b = right;
        for (int pass = 0; pass < passes; ++pass) {
            const uint64_t* k = keyMasks + 16 * 48 * pass;
            for (int round = 0; round < 16; round += 2) {
                Round(a, b, k + 48 * round);
                Round(b, a, k + 48 * (round + 1));
            }
            V* t = a;
            a = b;
            b = t;
        }
        // FP is the inverse of IP: output bit kIP[p] is bit p of (a, b).
        for (int i = 0; i < 32; ++i) {
            w[WordOf(des_tables::kIP[i])] = a[i];
            w[WordOf(des_tables::kIP[32 + i])] = b[i];
        }
        Transpose(w);
        for (int i = 0; i < 64; ++i) Ops::Store(data + 8 * Ops::kLanes * i, w[i]);
    }

    static void Batches(uint8_t* data, size_t batches, const uint64_t* keyMasks, int passes) {
        for (size_t n = 0; n < batches; ++n) Batch(data + 8 * kBlocks * n, keyMasks, passes);
    }
};

}  // namespace bitslice
}  // namespace
}  // namespace rz
