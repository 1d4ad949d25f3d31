// des_bench.cpp - DES block encryption with the store's byte mapping
// against OpenSSL's DES_ecb_encrypt, block by block over a few MB.
//
// OpenSSL takes the cipher's 64-bit strings big-endian; the store reads
// each 4-byte half little-endian.  The check maps the peer's input and
// output so that both must produce the same ciphertext; the timed loops
// run each implementation on its own native layout.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstring>
#include <string>

#include "bench_inputs.h"
#include "store/des.h"

namespace {

const uint8_t kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

void ToStandard(const uint8_t* in, uint8_t* out) {  // store layout <-> big-endian halves
    for (int i = 0; i < 4; ++i) {
        out[i] = in[3 - i];
        out[4 + i] = in[7 - i];
    }
}

void OursEncrypt(std::string* data) {
    static rz::DesSchedule schedule;
    static bool made = (rz::DesMakeSchedule(&schedule, kKey), true);
    (void)made;
    auto* p = reinterpret_cast<uint8_t*>(data->data());
    for (size_t i = 0; i + 8 <= data->size(); i += 8) rz::DesEncryptWith(schedule, p + i);
}

DES_key_schedule* PeerSchedule() {
    static DES_key_schedule schedule;
    static bool made = [] {
        DES_cblock k;
        ToStandard(kKey, k);
        DES_set_key_unchecked(&k, &schedule);
        return true;
    }();
    (void)made;
    return &schedule;
}

void PeerEncrypt(std::string* data) {
    DES_key_schedule* ks = PeerSchedule();
    auto* p = reinterpret_cast<uint8_t*>(data->data());
    for (size_t i = 0; i + 8 <= data->size(); i += 8) {
        auto* block = reinterpret_cast<DES_cblock*>(p + i);
        DES_ecb_encrypt(block, block, ks, DES_ENCRYPT);
    }
}

bool SameCiphertext() {
    std::string ours = rzbench::Binary().substr(0, 64 * 1024);
    std::string peer(ours.size(), '\0');
    for (size_t i = 0; i < ours.size(); i += 8)
        ToStandard(reinterpret_cast<const uint8_t*>(ours.data() + i), reinterpret_cast<uint8_t*>(peer.data() + i));
    OursEncrypt(&ours);
    PeerEncrypt(&peer);
    uint8_t mapped[8];
    for (size_t i = 0; i < ours.size(); i += 8) {
        ToStandard(reinterpret_cast<const uint8_t*>(peer.data() + i), mapped);
        if (std::memcmp(mapped, ours.data() + i, 8) != 0) return false;
    }
    return true;
}

void Run(benchmark::State& state, void (*encrypt)(std::string*)) {
    if (!SameCiphertext()) {
        state.SkipWithError("ciphertexts differ from OpenSSL's");
        return;
    }
    std::string data = rzbench::Binary();
    for (auto _ : state) {
        encrypt(&data);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void DesRivezode(benchmark::State& state) { Run(state, OursEncrypt); }
void DesPeer(benchmark::State& state) { Run(state, PeerEncrypt); }

}  // namespace

BENCHMARK(DesRivezode)->Name("des_encrypt/rivezode")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DesPeer)->Name("des_encrypt/peer")->UseRealTime()->Unit(benchmark::kMillisecond);
