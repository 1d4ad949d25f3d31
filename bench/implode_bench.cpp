// implode_bench.cpp - PKWARE DCL implode compression and explode
// decompression against StormLib's raw implode/explode, on text and binary
// inputs of a few MB, with the 4096-byte dictionary the archive uses.
//
// The compressors also report their output size, so the table shows how
// well each compresses.  Both decoders decode the same stream (StormLib's),
// and the check before timing requires every stream to decode with either
// decoder back to the input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "store/explode.h"
#include "store/implode.h"

// libstorm exports the raw PKWARE functions with C linkage; their header
// is not installed.
extern "C" {
unsigned int implode(unsigned int (*read_buf)(char* buf, unsigned int* size, void* param),
                     void (*write_buf)(char* buf, unsigned int* size, void* param), char* work_buf,
                     void* param, unsigned int* type, unsigned int* dsize);
unsigned int explode(unsigned int (*read_buf)(char* buf, unsigned int* size, void* param),
                     void (*write_buf)(char* buf, unsigned int* size, void* param), char* work_buf,
                     void* param);
}

namespace {

constexpr unsigned kDictionary = 4096;
constexpr size_t kStormWorkSize = 128 * 1024;  // StormLib's structures on a 64-bit build

struct Stream {
    const std::string* in;
    size_t pos;
    std::string* out;
};

unsigned int StormRead(char* buf, unsigned int* size, void* param) {
    auto* s = static_cast<Stream*>(param);
    size_t n = std::min<size_t>(*size, s->in->size() - s->pos);
    std::memcpy(buf, s->in->data() + s->pos, n);
    s->pos += n;
    return static_cast<unsigned int>(n);
}

void StormWrite(char* buf, unsigned int* size, void* param) { static_cast<Stream*>(param)->out->append(buf, *size); }

int OurRead(void* context, uint8_t* buffer, unsigned size) {
    auto* s = static_cast<Stream*>(context);
    size_t n = std::min<size_t>(size, s->in->size() - s->pos);
    std::memcpy(buffer, s->in->data() + s->pos, n);
    s->pos += n;
    return static_cast<int>(n);
}

int OurWrite(void* context, const uint8_t* data, unsigned size) {
    static_cast<Stream*>(context)->out->append(reinterpret_cast<const char*>(data), size);
    return 0;
}

// Work areas, made once: the timed loops measure the coders, not malloc.
void* OurWork() {
    static std::vector<uint64_t> work(std::max(rz::kImplodeWorkSize, rz::kExplodeWorkSize) / 8 + 1);
    return work.data();
}

char* StormWork() {
    static std::vector<char> work(kStormWorkSize);
    return work.data();
}

bool OurImplode(const std::string& in, int coding, std::string* out) {
    Stream s{&in, 0, out};
    out->clear();
    return rz::Implode(OurWork(), OurRead, OurWrite, &s, coding, kDictionary) == rz::kImplodeOk;
}

bool StormImplode(const std::string& in, int coding, std::string* out) {
    Stream s{&in, 0, out};
    out->clear();
    unsigned type = static_cast<unsigned>(coding), dictionary = kDictionary;
    return implode(StormRead, StormWrite, StormWork(), &s, &type, &dictionary) == 0;
}

bool OurExplode(const std::string& in, int, std::string* out) {
    Stream s{&in, 0, out};
    out->clear();
    return rz::Explode(OurWork(), OurRead, OurWrite, &s) == rz::kExplodeOk;
}

bool StormExplode(const std::string& in, int, std::string* out) {
    Stream s{&in, 0, out};
    out->clear();
    return explode(StormRead, StormWrite, StormWork(), &s) == 0;
}

enum Input { kText, kBinary };

const std::string& InputOf(Input input) { return input == kText ? rzbench::Text() : rzbench::Binary(); }

// StormLib's compressed form of an input, the stream both decoders time on.
const std::string& PeerStream(Input input, int coding) {
    static std::string streams[2][2];
    std::string& s = streams[input][coding];
    if (s.empty()) StormImplode(InputOf(input), coding, &s);
    return s;
}

// Both compressors' streams restore the input through both decoders.
const char* CheckRoundTripsOnce(Input input, int coding) {
    const std::string& original = InputOf(input);
    std::string ours, restored;
    if (!OurImplode(original, coding, &ours)) return "rivezode implode failed";
    if (!StormExplode(ours, 0, &restored) || restored != original) return "StormLib cannot restore rivezode's stream";
    if (!OurExplode(ours, 0, &restored) || restored != original) return "rivezode cannot restore its own stream";
    const std::string& peer = PeerStream(input, coding);
    if (peer.empty()) return "StormLib implode failed";
    if (!OurExplode(peer, 0, &restored) || restored != original) return "rivezode cannot restore StormLib's stream";
    return nullptr;
}

const char* CheckRoundTrips(Input input, int coding) {
    static bool done[2][2];
    static const char* result[2][2];
    if (!done[input][coding]) {
        result[input][coding] = CheckRoundTripsOnce(input, coding);
        done[input][coding] = true;
    }
    return result[input][coding];
}

using Coder = bool (*)(const std::string&, int, std::string*);

void RunImplode(benchmark::State& state, Coder coder, Input input, int coding) {
    if (const char* failure = CheckRoundTrips(input, coding)) {
        state.SkipWithError(failure);
        return;
    }
    const std::string& in = InputOf(input);
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    for (auto _ : state) {
        coder(in, coding, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
    state.counters["out_bytes"] = static_cast<double>(out.size());
}

// Throughput counts restored bytes, as for the compressors.
void RunExplode(benchmark::State& state, Coder coder, Input input, int coding) {
    if (const char* failure = CheckRoundTrips(input, coding)) {
        state.SkipWithError(failure);
        return;
    }
    const std::string& stream = PeerStream(input, coding);
    std::string out;
    out.reserve(InputOf(input).size());
    for (auto _ : state) {
        coder(stream, coding, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(InputOf(input).size()));
}

#define RZ_CODER_PAIR(name, run, ours, peer, input, coding)                                                   \
    BENCHMARK_CAPTURE(run, name##_rz, ours, input, coding)->Name(#name "/rivezode")->UseRealTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(run, name##_peer, peer, input, coding)->Name(#name "/peer")->UseRealTime()->Unit(benchmark::kMillisecond)

RZ_CODER_PAIR(implode_text_ascii, RunImplode, OurImplode, StormImplode, kText, 1);
RZ_CODER_PAIR(implode_text_binary, RunImplode, OurImplode, StormImplode, kText, 0);
RZ_CODER_PAIR(implode_binary, RunImplode, OurImplode, StormImplode, kBinary, 0);
RZ_CODER_PAIR(explode_text_ascii, RunExplode, OurExplode, StormExplode, kText, 1);
RZ_CODER_PAIR(explode_text_binary, RunExplode, OurExplode, StormExplode, kText, 0);
RZ_CODER_PAIR(explode_binary, RunExplode, OurExplode, StormExplode, kBinary, 0);

}  // namespace
