// des_bench.cpp - DES with the store's byte mapping against OpenSSL's
// DES_ecb_encrypt, over 4 MiB handed over in the store's 4 KiB transfers
// (512 blocks a call, as the store file layer encrypts what it writes and
// decrypts what it reads).
//
// Kernels: des_encrypt takes the path the store takes (the fastest the
// processor has); des_encrypt_<path> each path on its own (block_by_block
// is the table-driven cipher block after block); des_double_encrypt and
// des_double_decrypt the double DES of cipher mode 3 (writing, reading),
// whose peer calls DES_ecb_encrypt twice a block.  A path the processor
// lacks is reported as such.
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
#include "ratio_table.h"
#include "store/des.h"
#include "store/des_core.h"

namespace {

const uint8_t kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
const uint8_t kSecondKey[8] = {0x0E, 0x32, 0x92, 0x32, 0xEA, 0x6D, 0x0D, 0x73};
constexpr size_t kCallBlocks = 512;   // the store's 4 KiB transfer

void ToStandard(const uint8_t* in, uint8_t* out) {  // store layout <-> big-endian halves
    for (int i = 0; i < 4; ++i) {
        out[i] = in[3 - i];
        out[4 + i] = in[7 - i];
    }
}

enum class Job { kEncrypt, kEncryptDouble, kDecryptDouble };

const rz::DesSchedule& Schedule(const uint8_t* key) {
    static rz::DesSchedule first, second;
    static bool made = (rz::DesMakeSchedule(&first, kKey), rz::DesMakeSchedule(&second, kSecondKey), true);
    (void)made;
    return key == kKey ? first : second;
}

void Ours(rz::DesPath path, Job job, std::string* data) {
    rz::DesPass passes[2];
    int n = 1;
    switch (job) {
        case Job::kEncrypt: passes[0] = {&Schedule(kKey), false}; break;
        case Job::kEncryptDouble:
            passes[0] = {&Schedule(kKey), false};
            passes[1] = {&Schedule(kSecondKey), false};
            n = 2;
            break;
        case Job::kDecryptDouble:
            passes[0] = {&Schedule(kSecondKey), true};
            passes[1] = {&Schedule(kKey), true};
            n = 2;
            break;
    }
    auto* p = reinterpret_cast<uint8_t*>(data->data());
    size_t blocks = data->size() / 8;
    for (size_t at = 0; at < blocks; at += kCallBlocks)
        rz::DesCryptBlocks(path, passes, n, p + 8 * at, blocks - at < kCallBlocks ? blocks - at : kCallBlocks);
}

DES_key_schedule* PeerSchedule(const uint8_t* key) {
    static DES_key_schedule first, second;
    static bool made = [] {
        DES_cblock k;
        ToStandard(kKey, k);
        DES_set_key_unchecked(&k, &first);
        ToStandard(kSecondKey, k);
        DES_set_key_unchecked(&k, &second);
        return true;
    }();
    (void)made;
    return key == kKey ? &first : &second;
}

void Peer(Job job, std::string* data) {
    DES_key_schedule* k1 = PeerSchedule(kKey);
    DES_key_schedule* k2 = PeerSchedule(kSecondKey);
    auto* p = reinterpret_cast<uint8_t*>(data->data());
    for (size_t i = 0; i + 8 <= data->size(); i += 8) {
        auto* block = reinterpret_cast<DES_cblock*>(p + i);
        switch (job) {
            case Job::kEncrypt: DES_ecb_encrypt(block, block, k1, DES_ENCRYPT); break;
            case Job::kEncryptDouble:
                DES_ecb_encrypt(block, block, k1, DES_ENCRYPT);
                DES_ecb_encrypt(block, block, k2, DES_ENCRYPT);
                break;
            case Job::kDecryptDouble:
                DES_ecb_encrypt(block, block, k2, DES_DECRYPT);
                DES_ecb_encrypt(block, block, k1, DES_DECRYPT);
                break;
        }
    }
}

bool SameResult(rz::DesPath path, Job job) {
    std::string ours = rzbench::Binary().substr(0, 64 * 1024 + 8 * 77);   // a remainder as well
    std::string peer(ours.size(), '\0');
    for (size_t i = 0; i < ours.size(); i += 8)
        ToStandard(reinterpret_cast<const uint8_t*>(ours.data() + i), reinterpret_cast<uint8_t*>(peer.data() + i));
    Ours(path, job, &ours);
    Peer(job, &peer);
    uint8_t mapped[8];
    for (size_t i = 0; i < ours.size(); i += 8) {
        ToStandard(reinterpret_cast<const uint8_t*>(peer.data() + i), mapped);
        if (std::memcmp(mapped, ours.data() + i, 8) != 0) return false;
    }
    return true;
}

// path: a DesPath, or -1 for the peer.
void Run(benchmark::State& state, int path, Job job) {
    rz::DesPath ours = path < 0 ? rz::DesFastestPath() : static_cast<rz::DesPath>(path);
    if (!rz::DesPathAvailable(ours)) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    if (!SameResult(ours, job)) {
        state.SkipWithError("results differ from OpenSSL's");
        return;
    }
    std::string data = rzbench::Binary();
    for (auto _ : state) {
        if (path < 0) Peer(job, &data);
        else Ours(ours, job, &data);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

constexpr int kPeer = -1;
int Fastest() { return static_cast<int>(rz::DesFastestPath()); }

void Encrypt(benchmark::State& s) { Run(s, Fastest(), Job::kEncrypt); }
void EncryptPeer(benchmark::State& s) { Run(s, kPeer, Job::kEncrypt); }
void EncryptBlockByBlock(benchmark::State& s) { Run(s, static_cast<int>(rz::DesPath::kBlockByBlock), Job::kEncrypt); }
void EncryptPortable(benchmark::State& s) { Run(s, static_cast<int>(rz::DesPath::kPortable), Job::kEncrypt); }
void EncryptAvx2(benchmark::State& s) { Run(s, static_cast<int>(rz::DesPath::kAvx2), Job::kEncrypt); }
void EncryptAvx512(benchmark::State& s) { Run(s, static_cast<int>(rz::DesPath::kAvx512), Job::kEncrypt); }
void DoubleEncrypt(benchmark::State& s) { Run(s, Fastest(), Job::kEncryptDouble); }
void DoubleEncryptPeer(benchmark::State& s) { Run(s, kPeer, Job::kEncryptDouble); }
void DoubleDecrypt(benchmark::State& s) { Run(s, Fastest(), Job::kDecryptDouble); }
void DoubleDecryptPeer(benchmark::State& s) { Run(s, kPeer, Job::kDecryptDouble); }

// The table's rows in this order, each with its peer.
[[maybe_unused]] const bool kDescribed = [] {
    const char* single = "OpenSSL DES_ecb_encrypt";
    const char* twice = "OpenSSL DES_ecb_encrypt twice a block";
    rzbench::DescribeKernel("des_encrypt", single);
    rzbench::DescribeKernel("des_encrypt_by_block", single);
    rzbench::DescribeKernel("des_encrypt_portable", single);
    rzbench::DescribeKernel("des_encrypt_avx2", single);
    rzbench::DescribeKernel("des_encrypt_avx512", single);
    rzbench::DescribeKernel("des_double_encrypt", twice);
    rzbench::DescribeKernel("des_double_decrypt", twice);
    return true;
}();

}  // namespace

#define RZ_DES_PAIR(kernel, ours, peer)                                                                      \
    BENCHMARK(ours)->Name(kernel "/rivezode")->UseRealTime()->Unit(benchmark::kMillisecond);                 \
    BENCHMARK(peer)->Name(kernel "/peer")->UseRealTime()->Unit(benchmark::kMillisecond)

RZ_DES_PAIR("des_encrypt", Encrypt, EncryptPeer);
RZ_DES_PAIR("des_encrypt_by_block", EncryptBlockByBlock, EncryptPeer);
RZ_DES_PAIR("des_encrypt_portable", EncryptPortable, EncryptPeer);
RZ_DES_PAIR("des_encrypt_avx2", EncryptAvx2, EncryptPeer);
RZ_DES_PAIR("des_encrypt_avx512", EncryptAvx512, EncryptPeer);
RZ_DES_PAIR("des_double_encrypt", DoubleEncrypt, DoubleEncryptPeer);
RZ_DES_PAIR("des_double_decrypt", DoubleDecrypt, DoubleDecryptPeer);
