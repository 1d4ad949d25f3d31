// qp_bench.cpp - quoted-printable encoding of a file and decoding of a body
// part against Python's binascii codec (C code inside Debian's
// /usr/bin/python3), both file to file on the same Czech ISO-8859-2 text.
//
// The peer runs as a Python process per measurement that times its own
// passes for about a second and reports the best one's seconds; its rows
// are entered with manual time, one per repetition.  The check requires
// rivezode's decoder to restore its own encoding (with CR LF line ends, as
// it writes them) and Python's decoder to restore the input from
// rivezode's encoding.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_inputs.h"
#include "file_codec.h"
#include "mime/quoted_printable.h"
#include "temp_folder.h"

namespace {

constexpr int kCharsetUnchanged = 2;  // the composer's code that leaves bytes as they are
const char kPython[] = "/usr/bin/python3";

std::string PathOf(const char* name) { return rzbench::ScratchFolder() + name; }

int OursEncode(const std::string& in, const std::string& out) {
    return rzbench::RunFileCodec(in, out, [](int i, rz::BufferedFile* r, int o, rz::BufferedFile* w) {
        return rz::QpEncodeFile(i, r, o, w, kCharsetUnchanged);
    });
}

int OursDecode(const std::string& in, const std::string& out) {
    int result = rzbench::RunFileCodec(in, out, [](int i, rz::BufferedFile* r, int o, rz::BufferedFile* w) {
        return rz::QpDecodePart(i, r, o, w, "", 0);
    });
    return result == rz::kDecodeEnd ? 0 : result;
}

std::string WithCrLf(const std::string& text) {
    std::string s;
    s.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

const char* Prepare() {
    static const char* failure = []() -> const char* {
        const std::string& original = rzbench::National();
        if (!rzbench::WriteScratchFile("qp.raw", original)) return "cannot write the scratch files";
        if (OursEncode(PathOf("qp.raw"), PathOf("qp.enc")) != 0) return "rivezode encoding failed";
        std::string restored;
        if (OursDecode(PathOf("qp.enc"), PathOf("qp.out")) != 0 ||
            !rzbench::ReadWholeFile(PathOf("qp.out"), &restored))
            return "rivezode decoding failed";
        // The decoder ends every hard line with CR LF; the input has none at
        // its very end.
        std::string expected = WithCrLf(original);
        if (restored != expected && restored != expected + "\r\n") return "rivezode does not decode its own encoding";
        return nullptr;
    }();
    return failure;
}

// The seconds of one Python pass; false with *failure set when it failed.
bool PythonPass(bool encode, double* seconds, const char** failure) {
    if (access(kPython, X_OK) != 0) {
        *failure = "Debian's /usr/bin/python3 is not installed";
        return false;
    }
    std::string command = std::string(kPython) + " '" RZ_BENCH_DIR "/qp_peer.py' " + (encode ? "encode" : "decode") +
                          " '" + PathOf("qp.raw") + "' '" + PathOf("qp.enc") + "' '" + rzbench::ScratchFolder() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *failure = "cannot start Python";
        return false;
    }
    char line[256];
    bool checked = false;
    *seconds = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        double s;
        if (std::sscanf(line, "seconds %lf", &s) == 1) *seconds = s;
        else if (std::strncmp(line, "check ok", 8) == 0) checked = true;
    }
    int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || *seconds <= 0) {
        *failure = "the Python peer failed";
        return false;
    }
    if (!checked) {
        *failure = "Python's a2b_qp does not restore the input from rivezode's encoding";
        return false;
    }
    return true;
}

using Pass = int (*)(const std::string&, const std::string&);

void RunOurs(benchmark::State& state, Pass pass, const char* inName) {
    if (const char* failure = Prepare()) {
        state.SkipWithError(failure);
        return;
    }
    std::string in = PathOf(inName), out = PathOf("qp.timed");
    for (auto _ : state)
        if (pass(in, out) != 0) {
            state.SkipWithError("a pass failed");
            break;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(rzbench::National().size()));
}

void RunPython(benchmark::State& state, bool encode) {
    const char* failure = Prepare();
    double seconds = 0;
    if (!failure) PythonPass(encode, &seconds, &failure);
    if (failure) {
        state.SkipWithError(failure);
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(rzbench::National().size()));
}

BENCHMARK_CAPTURE(RunOurs, enc_rz, OursEncode, "qp.raw")->Name("qp_encode/rivezode")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunPython, enc_peer, true)->Name("qp_encode/peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunOurs, dec_rz, OursDecode, "qp.enc")->Name("qp_decode/rivezode")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunPython, dec_peer, false)->Name("qp_decode/peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
