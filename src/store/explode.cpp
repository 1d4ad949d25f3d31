// explode.cpp - the implode format's decoder.
//
// Codes are decoded through lookup tables indexed by the next bits of the
// stream (least significant first); the tables are built from the format's
// canonical code lengths at compile time.  Restored bytes go into a ring of
// 8192 bytes (twice the largest dictionary) and are handed on in pieces of
// at least 4096 bytes; a piece is always handed on before its place in the
// ring is needed again.
#include "store/explode.h"

#include <new>

#include "store/implode.h"

namespace rz {

namespace {

using namespace implode_format;

constexpr unsigned kRingSize = 8192;
constexpr unsigned kRingMask = kRingSize - 1;
constexpr unsigned kFlushAt = 4096;
constexpr unsigned kInSize = 2048;

// Decoding table: the entry for the next `Bits` stream bits holds the
// symbol and the length of its code (0 for no code).
template <unsigned Bits>
struct DecodeTable {
    uint16_t symbol[1u << Bits];
    uint8_t length[1u << Bits];
};

template <unsigned Bits, size_t N>
constexpr DecodeTable<Bits> MakeDecodeTable(const CodeTable<N>& codes, const uint8_t (&bits)[N]) {
    DecodeTable<Bits> t{};
    for (size_t s = 0; s < N; ++s) {
        unsigned len = bits[s];
        for (unsigned k = 0; k < (1u << (Bits - len)); ++k) {
            unsigned index = codes.code[s] | (k << len);
            t.symbol[index] = static_cast<uint16_t>(s);
            t.length[index] = static_cast<uint8_t>(len);
        }
    }
    return t;
}

constexpr DecodeTable<7> kLengthTable = MakeDecodeTable<7>(kLengthCodes, kLengthBits);
constexpr DecodeTable<8> kDistanceTable = MakeDecodeTable<8>(kDistanceCodes, kDistanceBits);
constexpr DecodeTable<13> kAsciiTable = MakeDecodeTable<13>(kAsciiCodes, kAsciiBits);

struct Work {
    ExplodeReadFn read;
    ExplodeWriteFn write;
    void* context;
    uint64_t total;     // bytes restored
    uint64_t flushed;   // bytes handed on
    uint64_t bits;      // next stream bits, least significant first
    unsigned bitCount;
    unsigned inPos, inCount;
    bool inEnd;
    bool failed;        // a callback failed
    uint8_t in[kInSize];
    uint8_t ring[kRingSize];
};

static_assert(sizeof(Work) <= kExplodeWorkSize, "the decoder must fit its work area");

// Tops the bit buffer up to at least `want` bits when the input allows,
// taking as many bytes of the input block as fit.  The input is read only
// when the block is used up and the bits are still too few, so the reads
// are the same as when the bits were taken one byte at a time.
[[gnu::noinline]] void Refill(Work* w, unsigned want) {
    for (;;) {
        while (w->bitCount <= 56 && w->inPos < w->inCount) {
            w->bits |= static_cast<uint64_t>(w->in[w->inPos++]) << w->bitCount;
            w->bitCount += 8;
        }
        if (w->bitCount >= want || w->inEnd) return;
        unsigned n = ReadInput(w->read, w->context, w->in, kInSize, &w->failed);
        if (n == 0) {
            w->inEnd = true;
            return;
        }
        w->inPos = 0;
        w->inCount = n;
    }
}

inline void Fill(Work* w, unsigned want) {
    if (w->bitCount < want) Refill(w, want);
}

// Takes n (<= 16) bits; false when the stream ends before them.
inline bool Take(Work* w, unsigned n, unsigned* value) {
    Fill(w, n);
    if (w->bitCount < n) return false;
    *value = static_cast<unsigned>(w->bits) & ((1u << n) - 1);
    w->bits >>= n;
    w->bitCount -= n;
    return true;
}

template <unsigned Bits>
inline bool Decode(Work* w, const DecodeTable<Bits>& table, unsigned* symbol) {
    Fill(w, Bits);
    unsigned index = static_cast<unsigned>(w->bits) & ((1u << Bits) - 1);
    unsigned len = table.length[index];
    if (len == 0 || len > w->bitCount) return false;
    *symbol = table.symbol[index];
    w->bits >>= len;
    w->bitCount -= len;
    return true;
}

[[gnu::noinline]] bool Flush(Work* w, bool all) {
    while (w->total - w->flushed >= (all ? 1 : kFlushAt)) {
        unsigned start = static_cast<unsigned>(w->flushed & kRingMask);
        uint64_t pending = w->total - w->flushed;
        unsigned n = kRingSize - start;
        if (n > pending) n = static_cast<unsigned>(pending);
        if (w->write(w->context, w->ring + start, n) != 0) {
            w->failed = true;
            return false;
        }
        w->flushed += n;
    }
    return true;
}

int Run(Work* w) {
    unsigned coding, dictBits;
    if (!Take(w, 8, &coding) || !Take(w, 8, &dictBits)) return w->failed ? kExplodeAborted : kExplodeBadData;
    if (coding != kImplodeBinary && coding != kImplodeAscii) return kExplodeBadCoding;
    if (dictBits < 4 || dictBits > 6) return kExplodeBadDictionary;

    for (;;) {
        unsigned flag;
        if (!Take(w, 1, &flag)) break;
        if (!flag) {
            unsigned byte;
            bool ok = coding == kImplodeBinary ? Take(w, 8, &byte) : Decode(w, kAsciiTable, &byte);
            if (!ok) break;
            w->ring[w->total++ & kRingMask] = static_cast<uint8_t>(byte);
        } else {
            unsigned cls, extra = 0;
            if (!Decode(w, kLengthTable, &cls)) break;
            if (kLengthExtra[cls] && !Take(w, kLengthExtra[cls], &extra)) break;
            unsigned length = kLengthBase[cls] + extra + kMinMatch;
            if (length == kEndLength) return Flush(w, true) ? kExplodeOk : kExplodeAborted;
            unsigned high, low;
            unsigned lowBits = length == 2 ? 2 : dictBits;
            if (!Decode(w, kDistanceTable, &high) || !Take(w, lowBits, &low)) break;
            unsigned distance = ((high << lowBits) | low) + 1;
            if (distance > w->total) {
                Flush(w, true);
                return w->failed ? kExplodeAborted : kExplodeBadData;
            }
            uint64_t from = w->total - distance;
            unsigned to = static_cast<unsigned>(w->total & kRingMask), at = static_cast<unsigned>(from & kRingMask);
            if (to + length <= kRingSize && at + length <= kRingSize) {
                // Neither end wraps: forward byte by byte (the copy may
                // overlap itself, repeating the last distance bytes).
                uint8_t* d = w->ring + to;
                const uint8_t* f = w->ring + at;
                for (unsigned i = 0; i < length; ++i) d[i] = f[i];
                w->total += length;
            } else {
                for (unsigned i = 0; i < length; ++i) w->ring[w->total++ & kRingMask] = w->ring[from++ & kRingMask];
            }
        }
        if (w->total - w->flushed >= kFlushAt && !Flush(w, false)) return kExplodeAborted;
    }
    // The input ended (or failed) before the end code.
    if (w->failed) return kExplodeAborted;
    return Flush(w, true) ? kExplodeBadData : kExplodeAborted;
}

}  // namespace

int Explode(void* work, ExplodeReadFn read, ExplodeWriteFn write, void* context) {
    if (!work || !read || !write) return kExplodeAborted;
    Work* w = new (work) Work;
    w->read = read;
    w->write = write;
    w->context = context;
    w->total = 0;
    w->flushed = 0;
    w->bits = 0;
    w->bitCount = 0;
    w->inPos = 0;
    w->inCount = 0;
    w->inEnd = false;
    w->failed = false;
    int code = Run(w);
    w->~Work();
    return code;
}

}  // namespace rz
