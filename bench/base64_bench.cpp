// base64_bench.cpp - base64 encoding of a file and decoding of a body part
// against OpenSSL: EVP_EncodeBlock over 45-byte groups (60-character lines,
// the layout rivezode writes) and the EVP_Decode stream decoder.
//
// Both sides go from a scratch file to a scratch file, so both figures
// include reading and writing the files (page cache, no disk wait).  The
// check requires the peer's encoding to equal rivezode's byte for byte and
// both decoders to restore the input.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>

#include "bench_inputs.h"
#include "file_codec.h"
#include "mime/base64.h"
#include "temp_folder.h"

namespace {

std::string PathOf(const char* name) { return rzbench::ScratchFolder() + name; }

int OursEncode(const std::string& in, const std::string& out) {
    return rzbench::RunFileCodec(in, out, [](int i, rz::BufferedFile* r, int o, rz::BufferedFile* w) {
        return rz::Base64EncodeFile(i, r, o, w);
    });
}

int OursDecode(const std::string& in, const std::string& out) {
    return rzbench::RunFileCodec(in, out, [](int i, rz::BufferedFile* r, int o, rz::BufferedFile* w) {
        return rz::Base64DecodePart(i, r, o, w, "", 0);
    });
}

// fclose runs even after a short write, so the handle is released either way, and its result
// counts because buffered bytes may fail to reach the file until then.
bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Returns the codes RunFileCodec uses, -100 for an unreadable input and 3 for a failed write, so
// callers test both sides for 0. The buffers are static and keep their capacity, which spares
// later passes the allocation.
int PeerEncode(const std::string& in, const std::string& out) {
    static std::string data, text;
    if (!rzbench::ReadWholeFile(in, &data)) return -100;
    // A full group of 45 bytes becomes 60 characters and a line feed, hence 61 per started group:
    // 46 bytes count as two groups and get 123 characters.
    text.resize((data.size() + 44) / 45 * 61 + 1);
    auto* from = reinterpret_cast<const unsigned char*>(data.data());
    auto* to = reinterpret_cast<unsigned char*>(text.data());
    size_t n = 0;
    for (size_t i = 0; i < data.size(); i += 45) {
        int group = static_cast<int>(data.size() - i < 45 ? data.size() - i : 45);
        // 45 is a multiple of 3, so padding can appear in the last group alone. EVP_EncodeBlock
        // also writes a NUL after the characters it counts, and the line feed takes that place.
        // For the 4 MiB input the last group has 34 bytes and gives 48 characters.
        n += static_cast<size_t>(EVP_EncodeBlock(to + n, from + i, group));
        to[n++] = '\n';
    }
    text.resize(n);
    return WriteFile(out, text) ? 0 : 3;
}

int PeerDecode(const std::string& in, const std::string& out) {
    static std::string text, data;
    if (!rzbench::ReadWholeFile(in, &text)) return -100;
    // Four characters carry at most three bytes. Line feeds are counted here too, so the buffer is
    // larger than the result until it is cut to n + tail.
    data.resize(text.size() / 4 * 3 + 3);
    EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
    if (!context) return -100;
    EVP_DecodeInit(context);
    auto* to = reinterpret_cast<unsigned char*>(data.data());
    int n = 0, tail = 0;
    // The decoder skips line feeds. It returns -1 on bad input, while 0 and 1 both mean success,
    // so the test is for a negative value.
    int bad = EVP_DecodeUpdate(context, to, &n, reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
    if (bad >= 0) bad = EVP_DecodeFinal(context, to + n, &tail);
    EVP_ENCODE_CTX_free(context);
    if (bad < 0) return -1;
    data.resize(static_cast<size_t>(n + tail));
    return WriteFile(out, data) ? 0 : 3;
}

// The input file, the encoded file both decoders read, and the check.
const char* Prepare() {
    // The initialiser of a function static runs once, so the four benchmarks share one check and
    // its scratch files. The order matters: b64.raw must exist before it is encoded, and b64.enc
    // before a decoder reads it.
    static const char* failure = [] () -> const char* {
        const std::string& original = rzbench::Binary();
        if (!rzbench::WriteScratchFile("b64.raw", original)) return "cannot write the scratch files";
        if (OursEncode(PathOf("b64.raw"), PathOf("b64.enc")) != 0) return "rivezode encoding failed";
        if (PeerEncode(PathOf("b64.raw"), PathOf("b64.peer")) != 0) return "OpenSSL encoding failed";
        std::string ours, peer;
        if (!rzbench::ReadWholeFile(PathOf("b64.enc"), &ours) || !rzbench::ReadWholeFile(PathOf("b64.peer"), &peer) ||
            ours != peer)
            return "rivezode's encoding differs from OpenSSL's";
        std::string restored;
        if (OursDecode(PathOf("b64.enc"), PathOf("b64.out")) != 0 ||
            !rzbench::ReadWholeFile(PathOf("b64.out"), &restored) || restored != original)
            return "rivezode does not decode back to the input";
        // PeerDecode reopens b64.out with "wb", which truncates it, so bytes left by the first
        // decoder cannot pass for its output.
        if (PeerDecode(PathOf("b64.enc"), PathOf("b64.out")) != 0 ||
            !rzbench::ReadWholeFile(PathOf("b64.out"), &restored) || restored != original)
            return "OpenSSL does not decode back to the input";
        return nullptr;
    }();
    return failure;
}

using Pass = int (*)(const std::string&, const std::string&);

// Throughput counts the unencoded bytes in both directions.
void Run(benchmark::State& state, Pass pass, const char* inName) {
    if (const char* failure = Prepare()) {
        state.SkipWithError(failure);
        return;
    }
    // Timed passes write to a file of their own and leave b64.raw and b64.enc intact for the
    // benchmarks that follow.
    std::string in = PathOf(inName), out = PathOf("b64.timed");
    for (auto _ : state)
        if (pass(in, out) != 0) {
            state.SkipWithError("a pass failed");
            break;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rzbench::Binary().size()));
}

// The part of each name before the slash is the kernel name that main passes to DescribeKernel, so
// the two must change together.
BENCHMARK_CAPTURE(Run, enc_rz, OursEncode, "b64.raw")->Name("base64_encode/rivezode")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, enc_peer, PeerEncode, "b64.raw")->Name("base64_encode/peer")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, dec_rz, OursDecode, "b64.enc")->Name("base64_decode/rivezode")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Run, dec_peer, PeerDecode, "b64.enc")->Name("base64_decode/peer")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
