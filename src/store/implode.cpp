// implode.cpp - the implode encoder: LZ77 over a sliding window with hash
// chains and one step of lazy matching, literals in binary or ASCII coding.
//
// The window buffer keeps the dictionary (up to 4096 bytes already coded)
// followed by the bytes still to code; when fewer than a longest match plus
// a lazy step remain, the buffer slides so that exactly the dictionary stays
// and is refilled from the read callback.  Matches start at three bytes (a
// two-byte match rarely pays for its distance); lengths up to 518.
#include "store/implode.h"

#include <cstring>
#include <new>

namespace rz {

namespace {

using namespace implode_format;

constexpr unsigned kMaxDictionary = 4096;
// After a slide the position to code is at most 4096, so a refilled buffer holds at least 5120
// bytes still to code.
constexpr unsigned kBufferSize = 2 * kMaxDictionary + 1024;
// Two bytes beyond the longest match let Insert hash all three bytes at its last covered position.
constexpr unsigned kLookahead = kMaxMatch + 2;
constexpr unsigned kHashSize = 2048;
// Ends a hash chain; it must stay above the highest window position, 9215.
constexpr uint16_t kNil = 0xFFFF;
constexpr unsigned kOutSize = 1024;
constexpr unsigned kChainLimit = 48;
constexpr unsigned kNiceLength = 64;

struct Work {
    ImplodeReadFn read;
    ImplodeWriteFn write;
    void* context;
    int coding;
    unsigned dictBits;
    unsigned dictSize;
    uint32_t bits;      // pending output bits, least significant first
    unsigned bitCount;
    unsigned outCount;
    // Stays set for the rest of the run once a callback has failed.
    bool failed;
    bool eof;
    unsigned filled;    // bytes in window
    uint8_t out[kOutSize];
    uint8_t window[kBufferSize];
    // Newest window position for each hash; prev, indexed by position, links to the next older one
    // with that hash.
    uint16_t head[kHashSize];
    uint16_t prev[kBufferSize];
};

static_assert(sizeof(Work) <= kImplodeWorkSize, "the encoder must fit its work area");

// Length class of (length - 2) for 0 .. 517.
struct LengthClasses {
    uint8_t cls[kEndLength - kMinMatch + 1];
};
constexpr LengthClasses MakeLengthClasses() {
    LengthClasses t{};
    for (unsigned v = 0; v <= kEndLength - kMinMatch; ++v) {
        // Base 0 is zero, so the search stops there at the latest. For v = 20 it stops at class 10
        // (base 14), leaving 6 for the three extra bits.
        unsigned c = 15;
        while (kLengthBase[c] > v) --c;
        t.cls[v] = static_cast<uint8_t>(c);
    }
    return t;
}
constexpr LengthClasses kLengthClass = MakeLengthClasses();

void FlushOut(Work* w) {
    if (w->outCount && !w->failed) {
        if (w->write(w->context, w->out, w->outCount) != 0) w->failed = true;
    }
    // Emptied even after a failure, so PutBits can go on storing without running past the buffer.
    w->outCount = 0;
}

inline void PutBits(Work* w, uint32_t value, unsigned count) {
    // Fewer than 8 bits are pending on entry, so a code of up to 13 bits fits easily. The value
    // must have no bits set above count, or they would corrupt the codes that follow.
    w->bits |= value << w->bitCount;
    w->bitCount += count;
    while (w->bitCount >= 8) {
        w->out[w->outCount++] = static_cast<uint8_t>(w->bits);
        w->bits >>= 8;
        w->bitCount -= 8;
        if (w->outCount == kOutSize) FlushOut(w);
    }
}

inline void PutLiteral(Work* w, uint8_t byte) {
    if (w->coding == kImplodeBinary) {
        // The shift leaves a 0 in the lowest bit, the flag that marks a literal: 0x41 goes out as
        // the nine bits of 0x82.
        PutBits(w, static_cast<uint32_t>(byte) << 1, 9);
    } else {
        PutBits(w, 0, 1);
        PutBits(w, kAsciiCodes.code[byte], kAsciiBits[byte]);
    }
}

// length 2 .. 519 (519 ends the stream); distance 1 .. dictionary size.
inline void PutLength(Work* w, unsigned length) {
    unsigned v = length - kMinMatch;
    unsigned c = kLengthClass.cls[v];
    PutBits(w, 1, 1);
    PutBits(w, kLengthCodes.code[c], kLengthBits[c]);
    if (kLengthExtra[c]) PutBits(w, v - kLengthBase[c], kLengthExtra[c]);
}

inline void PutMatch(Work* w, unsigned length, unsigned distance) {
    PutLength(w, length);
    unsigned d = distance - 1;
    // The format gives a length of 2 just two low distance bits. Otherwise, with a 4096-byte
    // dictionary, distance 1000 gives d = 999, sent as high part 15 and low six bits 39.
    unsigned low = length == 2 ? 2 : w->dictBits;
    unsigned high = d >> low;
    PutBits(w, kDistanceCodes.code[high], kDistanceBits[high]);
    PutBits(w, d & ((1u << low) - 1), low);
}

inline unsigned Hash(const uint8_t* p) {
    return ((static_cast<unsigned>(p[0]) << 5) ^ (static_cast<unsigned>(p[1]) << 2) ^ p[2] ^
            (static_cast<unsigned>(p[0]) >> 3)) & (kHashSize - 1);
}

inline void Insert(Work* w, unsigned pos) {
    // The hash needs three bytes, so the last two positions of the window stay out of the chains.
    if (pos + 2 >= w->filled) return;
    unsigned h = Hash(w->window + pos);
    w->prev[pos] = w->head[h];
    w->head[h] = static_cast<uint16_t>(pos);
}

// Longest match for pos among earlier positions within the dictionary.
unsigned FindMatch(const Work* w, unsigned pos, unsigned* distance) {
    unsigned maxLen = w->filled - pos;
    if (maxLen > kMaxMatch) maxLen = kMaxMatch;
    if (maxLen < 3) return 0;
    const uint8_t* cur = w->window + pos;
    // Starting at 2 means that only matches of three bytes or more are taken.
    unsigned best = 2, chain = kChainLimit;
    uint16_t cand = w->head[Hash(cur)];
    while (cand != kNil && chain--) {
        if (cand >= pos) break;
        unsigned dist = pos - cand;
        // Chains run from newer to older positions, so all further candidates would be too far
        // away as well.
        if (dist > w->dictSize) break;
        const uint8_t* m = w->window + cand;
        // Testing the byte at best first rejects candidates that cannot beat the current match.
        // The index stays inside the window because best is below maxLen here.
        if (m[best] == cur[best] && m[0] == cur[0] && m[1] == cur[1]) {
            unsigned len = 2;
            while (len < maxLen && m[len] == cur[len]) ++len;
            // On equal lengths the earlier find stays, which is the nearer one. A match may run
            // into the bytes being coded: at the fourth byte of abcabcabc it has distance 3 and
            // length 6.
            if (len > best) {
                best = len;
                *distance = dist;
                if (len >= maxLen) break;
            }
        }
        cand = w->prev[cand];
    }
    return best >= 3 ? best : 0;
}

// Keeps the last dictSize bytes before pos and reads more input.
void Refill(Work* w, unsigned* pos) {
    if (w->eof) return;
    if (*pos > w->dictSize) {
        // With pos 8000, a dictionary of 4096 and 8500 bytes filled, the shift is 3904; pos
        // becomes 4096 and filled 4596.
        unsigned shift = *pos - w->dictSize;
        std::memmove(w->window, w->window + shift, w->filled - shift);
        std::memmove(w->prev, w->prev + shift, (w->filled - shift) * sizeof(uint16_t));
        // Positions are window offsets, so heads and links must move with the bytes. Those below
        // shift lie beyond the dictionary's reach and become chain ends.
        for (auto& h : w->head) h = (h != kNil && h >= shift) ? static_cast<uint16_t>(h - shift) : kNil;
        for (unsigned i = 0; i < w->filled - shift; ++i) {
            uint16_t& p = w->prev[i];
            p = (p != kNil && p >= shift) ? static_cast<uint16_t>(p - shift) : kNil;
        }
        w->filled -= shift;
        *pos -= shift;
    }
    // The callback may return fewer bytes than asked for, so reading goes on until the buffer is
    // full or the input ends.
    while (w->filled < kBufferSize) {
        unsigned n = ReadInput(w->read, w->context, w->window + w->filled, kBufferSize - w->filled, &w->failed);
        if (n == 0) {
            w->eof = true;
            return;
        }
        w->filled += n;
    }
}

}  // namespace

int Implode(void* work, ImplodeReadFn read, ImplodeWriteFn write, void* context, int coding,
            unsigned dictionarySize) {
    unsigned dictBits;
    switch (dictionarySize) {
        case 1024: dictBits = 4; break;
        case 2048: dictBits = 5; break;
        case 4096: dictBits = 6; break;
        default: return kImplodeBadDictionary;
    }
    if (coding != kImplodeBinary && coding != kImplodeAscii) return kImplodeBadCoding;
    if (!work || !read || !write) return kImplodeAborted;

    // The arrays are left uninitialised; head has to be set to kNil before the first search.
    Work* w = new (work) Work;
    w->read = read;
    w->write = write;
    w->context = context;
    w->coding = coding;
    w->dictBits = dictBits;
    w->dictSize = dictionarySize;
    w->bits = 0;
    w->bitCount = 0;
    w->outCount = 0;
    w->failed = false;
    w->eof = false;
    w->filled = 0;
    for (auto& h : w->head) h = kNil;

    w->out[w->outCount++] = static_cast<uint8_t>(coding);
    w->out[w->outCount++] = static_cast<uint8_t>(dictBits);

    unsigned pos = 0;
    Refill(w, &pos);
    while (pos < w->filled && !w->failed) {
        // The extra byte leaves a full lookahead after one lazy step. A refill either restores
        // that much or sets eof, so the continue cannot loop forever.
        if (!w->eof && w->filled - pos < kLookahead + 1) {
            Refill(w, &pos);
            if (w->failed) break;
            continue;
        }
        unsigned dist = 0;
        unsigned len = FindMatch(w, pos, &dist);
        // Entered after its own search but before the one at pos + 1, which can thus find it at
        // distance 1.
        Insert(w, pos);
        // One step of lazy matching: a longer match one byte on wins.
        while (len && len < kNiceLength && pos + 1 < w->filled &&
               (w->eof || w->filled - (pos + 1) >= kLookahead)) {
            unsigned dist2 = 0;
            unsigned len2 = FindMatch(w, pos + 1, &dist2);
            if (len2 <= len) break;
            // A match of 3 here and of 5 one byte on becomes a literal followed by the match of 5,
            // which is then challenged in turn.
            PutLiteral(w, w->window[pos]);
            ++pos;
            Insert(w, pos);
            len = len2;
            dist = dist2;
        }
        if (len) {
            PutMatch(w, len, dist);
            // Position pos is already in the chains, so the loop starts at 1; entering it twice
            // would link it to itself.
            for (unsigned i = 1; i < len; ++i) Insert(w, pos + i);
            pos += len;
        } else {
            PutLiteral(w, w->window[pos]);
            ++pos;
        }
    }
    if (w->failed) {
        w->~Work();
        return kImplodeAborted;
    }
    // The end code has no distance. Empty input in binary coding with a 1024-byte dictionary thus
    // gives the four bytes 00 04 01 FF.
    PutLength(w, kEndLength);
    if (w->bitCount) {
        // PutBits flushes a full buffer at once, so there is room for this last byte, padded with
        // zero bits.
        w->out[w->outCount++] = static_cast<uint8_t>(w->bits);
        w->bits = 0;
        w->bitCount = 0;
    }
    FlushOut(w);
    // Read after the final flush, which can itself fail, and before the object's lifetime ends.
    bool failed = w->failed;
    w->~Work();
    return failed ? kImplodeAborted : kImplodeOk;
}

}  // namespace rz
