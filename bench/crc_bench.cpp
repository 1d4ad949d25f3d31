// crc_bench.cpp - the header CRC-32 that identifies a message without a
// Message-ID, against zlib's crc32 over the same bytes.
//
// The header CRC starts at 0xFFFFFFFF and skips the final inversion, so it
// must equal the complement of zlib's result.  Two sizes: a few MB, and a
// message head's worth of header values (the identity's real workload,
// chained over nine pieces).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "bench_inputs.h"
#include "pop3/header_crc.h"

namespace {

// The values of From, To, Date, Reply-To, Subject, Mime-Version,
// Content-Type, Approved-By and Sender of a typical head.
const char* const kHeadValues[] = {
    "Jan Novak <jan.novak@example.cz>",
    "podatelna@urad.example.cz, \"Marie Svobodova\" <marie.svobodova@example.cz>",
    "Tue, 22 Dec 2026 09:41:17 +0100",
    "Jan Novak <jan.novak@example.cz>",
    "=?ISO-8859-2?Q?Faktura_=E8=2E_2026-1187_a_p=F8=EDlohy?=",
    "1.0",
    "multipart/mixed; boundary=\"----=_NextPart_000_0012_01DB5432.9F1A2C40\"",
    "",
    "jan.novak@example.cz"};

uint32_t OursOver(const std::string& data) {
    return rz::HeaderCrcUpdate(rz::kHeaderCrcStart, data.data(), data.size());
}

uint32_t PeerOver(const std::string& data) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

uint32_t OursHead() {
    uint32_t crc = rz::kHeaderCrcStart;
    for (const char* v : kHeadValues) crc = rz::HeaderCrcUpdate(crc, v, std::char_traits<char>::length(v));
    return crc;
}

uint32_t PeerHead() {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const char* v : kHeadValues)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(v), static_cast<uInt>(std::char_traits<char>::length(v)));
    return static_cast<uint32_t>(crc);
}

size_t HeadBytes() {
    size_t n = 0;
    for (const char* v : kHeadValues) n += std::char_traits<char>::length(v);
    return n;
}

bool Agree() {
    return OursOver(rzbench::Text()) == ~PeerOver(rzbench::Text()) &&
           OursOver(rzbench::Binary()) == ~PeerOver(rzbench::Binary()) && OursHead() == ~PeerHead();
}

template <uint32_t (*Crc)(const std::string&)>
void RunStream(benchmark::State& state) {
    if (!Agree()) {
        state.SkipWithError("CRC differs from zlib's complement");
        return;
    }
    const std::string& data = rzbench::Binary();
    for (auto _ : state) benchmark::DoNotOptimize(Crc(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

template <uint32_t (*Crc)()>
void RunHead(benchmark::State& state) {
    if (!Agree()) {
        state.SkipWithError("CRC differs from zlib's complement");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Crc());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(HeadBytes()));
}

}  // namespace

BENCHMARK(RunStream<OursOver>)->Name("crc32_4MiB/rivezode")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RunStream<PeerOver>)->Name("crc32_4MiB/peer")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RunHead<OursHead>)->Name("crc32_identity/rivezode")->UseRealTime();
BENCHMARK(RunHead<PeerHead>)->Name("crc32_identity/peer")->UseRealTime();
