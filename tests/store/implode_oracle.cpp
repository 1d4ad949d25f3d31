// implode_oracle.cpp - in-memory adapters around StormLib's PKWARE DCL
// functions and ours, and deterministic test inputs.
#include "implode_oracle.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "store/explode.h"
#include "store/implode.h"

// libstorm exports the raw PKWARE functions with C linkage; their header is
// not installed.
extern "C" {
unsigned int implode(unsigned int (*read_buf)(char* buf, unsigned int* size, void* param),
                     void (*write_buf)(char* buf, unsigned int* size, void* param), char* work_buf,
                     void* param, unsigned int* type, unsigned int* dsize);
unsigned int explode(unsigned int (*read_buf)(char* buf, unsigned int* size, void* param),
                     void (*write_buf)(char* buf, unsigned int* size, void* param), char* work_buf,
                     void* param);
}

namespace rztest {

namespace {

constexpr size_t kStormWorkSize = 128 * 1024;  // generous for 64-bit builds

// One Stream serves as context for the reader and the writer alike, because both libraries hand
// the same pointer to the two callbacks. It owns neither string, so both must outlive the call.
// pos never passes in->size(), which keeps the subtraction in the readers from wrapping.
struct Stream {
    const std::string* in;
    size_t pos = 0;
    std::string* out;
};

// Gives as much as is asked for until the input runs out, then returns 0, which ends the stream.
// The count goes back as the return value and *size stays as it was.
unsigned int StormRead(char* buf, unsigned int* size, void* param) {
    auto* s = static_cast<Stream*>(param);
    size_t n = std::min<size_t>(*size, s->in->size() - s->pos);
    std::memcpy(buf, s->in->data() + s->pos, n);
    s->pos += n;
    return static_cast<unsigned int>(n);
}

void StormWrite(char* buf, unsigned int* size, void* param) {
    static_cast<Stream*>(param)->out->append(buf, *size);
}

int OurRead(void* context, uint8_t* buffer, unsigned size) {
    auto* s = static_cast<Stream*>(context);
    // Hand the input over in uneven pieces, as files and sockets do.
    size_t piece = 1 + (s->pos * 7919) % 3001;
    // The piece runs from 1 to 3001 and is never 0, so with a nonzero size a return of 0 can only
    // mean the end of input. At pos 0 the piece is 1; at pos 1 it is 1 + 7919 % 3001 = 1918.
    size_t n = std::min<size_t>({size, s->in->size() - s->pos, piece});
    std::memcpy(buffer, s->in->data() + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

int OurWrite(void* context, const uint8_t* data, unsigned size) {
    static_cast<Stream*>(context)->out->append(reinterpret_cast<const char*>(data), size);
    // Zero lets the coder go on; a nonzero return makes rz::Implode stop with kImplodeAborted.
    return 0;
}

uint32_t Next(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    // The low bits of a generator modulo 2^32 repeat quickly, the lowest one simply alternating,
    // so they are dropped before callers take small remainders. Results stay below 2^24.
    return *state >> 8;
}

}  // namespace

unsigned StormImplode(const std::string& input, unsigned type, unsigned dictionary, std::string* out) {
    std::vector<char> work(kStormWorkSize);
    Stream s{&input, 0, out};
    // Clearing makes a reused string hold this result alone. It also means out must not be the
    // input string, which would be emptied before it is read.
    out->clear();
    return implode(StormRead, StormWrite, work.data(), &s, &type, &dictionary);
}

unsigned StormExplode(const std::string& input, std::string* out) {
    std::vector<char> work(kStormWorkSize);
    Stream s{&input, 0, out};
    out->clear();
    return explode(StormRead, StormWrite, work.data(), &s);
}

int OurImplode(const std::string& input, int coding, unsigned dictionary, std::string* out) {
    // Words of uint64_t give the work area 8-byte alignment. The division rounds down, so one more
    // word covers the remainder: 20 bytes would need 20 / 8 + 1 = 3 words.
    std::vector<uint64_t> work(rz::kImplodeWorkSize / 8 + 1);
    Stream s{&input, 0, out};
    out->clear();
    return rz::Implode(work.data(), OurRead, OurWrite, &s, coding, dictionary);
}

int OurExplode(const std::string& input, std::string* out) {
    std::vector<uint64_t> work(rz::kExplodeWorkSize / 8 + 1);
    Stream s{&input, 0, out};
    out->clear();
    return rz::Explode(work.data(), OurRead, OurWrite, &s);
}

std::string TextInput(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the", "post", "office", "message", "delivered", "mailbox", "archive", "of", "and",
        "to", "a", "in", "is", "that", "for", "it", "with", "as", "was", "on", "Subject:",
        "From:", "Dear", "colleague,", "regards", "attachment", "report", "2026", "12:30",
        "invoice", "No.", "please", "find", "enclosed", "yesterday", "meeting", "Brno", "Praha"};
    uint32_t st = seed;
    std::string s;
    s.reserve(size + 32);
    size_t line = 0;
    while (s.size() < size) {
        const char* w = kWords[Next(&st) % (sizeof(kWords) / sizeof(kWords[0]))];
        s += w;
        line += std::strlen(w) + 1;
        uint32_t r = Next(&st) % 100;
        if (r < 6) s += ',';
        else if (r < 9) s += '.';
        // The limit is drawn anew for each word, between 60 and 74, so line lengths vary. Every
        // word takes three draws in a fixed order; adding or moving one changes all the text after
        // it.
        if (line > 60 + Next(&st) % 15) {
            s += "\r\n";
            line = 0;
        } else {
            s += ' ';
        }
    }
    s.resize(size);
    return s;
}

std::string BinaryInput(size_t size, uint32_t seed) {
    uint32_t st = seed;
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        uint32_t kind = Next(&st) % 4;
        size_t n = 1 + Next(&st) % 700;
        if (kind == 0) {  // noise
            for (size_t i = 0; i < n; ++i) s += static_cast<char>(Next(&st));
        } else if (kind == 1) {  // a run
            s.append(n, static_cast<char>(Next(&st)));
        } else if (kind == 2 && s.size() > 16) {  // a repeat from up to 5000 back
            // A distance above 4096 lies beyond the largest dictionary, so some repeats are out of
            // the encoder's reach on purpose.
            size_t back = 1 + Next(&st) % std::min<size_t>(s.size(), 5000);
            size_t from = s.size() - back;
            // n may exceed back, and then the loop reads bytes it has just appended: back 3 and n
            // 10 repeat the last three bytes over and over. A block copy would not do this.
            for (size_t i = 0; i < n; ++i) s += s[from + i];
        } else {  // little-endian counters, like tables in executables
            uint32_t v = Next(&st);
            for (size_t i = 0; i < n / 4 + 1; ++i, v += 3) {
                for (int b = 0; b < 4; ++b) s += static_cast<char>(v >> (8 * b));
            }
        }
    }
    s.resize(size);
    return s;
}

}  // namespace rztest
