// md5_bench.cpp - MD5 against OpenSSL's MD5 (its direct interface: EVP's
// provider look-up would dominate a short input) over a few MB, and over
// an APOP login's input: the server's timestamp and the password, the
// digest the POP3 client really computes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstring>
#include <string>

#include "bench_inputs.h"
#include "pop3/md5.h"

namespace {

const std::string kApopInput = "<1896.697170952@dbc.mtview.ca.us>tanstaaf-heslo-2026";

struct Digest {
    uint8_t bytes[16];
    bool operator==(const Digest& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }
};

Digest Ours(const std::string& data) {
    Digest d;
    rz::Md5Context context;
    rz::Md5Init(&context);
    rz::Md5Update(&context, data.data(), data.size());
    rz::Md5Final(&context, d.bytes);
    return d;
}

Digest Peer(const std::string& data) {
    Digest d;
    MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.bytes);
    return d;
}

bool Agree() {
    return Ours(rzbench::Binary()) == Peer(rzbench::Binary()) && Ours(rzbench::Text()) == Peer(rzbench::Text()) &&
           Ours(kApopInput) == Peer(kApopInput) && Ours("") == Peer("");
}

template <Digest (*Md5)(const std::string&)>
void Run(benchmark::State& state, const std::string& data) {
    if (!Agree()) {
        state.SkipWithError("digest differs from OpenSSL's");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Md5(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

template <Digest (*Md5)(const std::string&)>
void RunStream(benchmark::State& state) { Run<Md5>(state, rzbench::Binary()); }
template <Digest (*Md5)(const std::string&)>
void RunApop(benchmark::State& state) { Run<Md5>(state, kApopInput); }

}  // namespace

BENCHMARK(RunStream<Ours>)->Name("md5_4MiB/rivezode")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RunStream<Peer>)->Name("md5_4MiB/peer")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RunApop<Ours>)->Name("md5_apop/rivezode")->UseRealTime();
BENCHMARK(RunApop<Peer>)->Name("md5_apop/peer")->UseRealTime();
