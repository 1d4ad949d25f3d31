// bench_main.cpp - rz_bench: runs every kernel of rivezode beside its peer
// and prints the table of throughputs and ratios after the usual benchmark
// lines.  Takes the benchmark library's options (--benchmark_filter,
// --benchmark_repetitions, --benchmark_out, ...); with repetitions the
// table uses the medians.  Exit status 1 on a bad option.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "ratio_table.h"

int main(int argc, char** argv) {
    // The table's order and the peers' names.
    rzbench::DescribeKernel("des_encrypt", "OpenSSL DES_ecb_encrypt");
    rzbench::DescribeKernel("crc32_4MiB", "zlib crc32");
    rzbench::DescribeKernel("crc32_identity", "zlib crc32 (9 header values)");
    rzbench::DescribeKernel("md5_4MiB", "OpenSSL MD5");
    rzbench::DescribeKernel("md5_apop", "OpenSSL MD5 (APOP input)");
    rzbench::DescribeKernel("implode_text_ascii", "StormLib implode, ASCII coding");
    rzbench::DescribeKernel("implode_text_binary", "StormLib implode, binary coding");
    rzbench::DescribeKernel("implode_binary", "StormLib implode, binary coding");
    rzbench::DescribeKernel("explode_text_ascii", "StormLib explode");
    rzbench::DescribeKernel("explode_text_binary", "StormLib explode");
    rzbench::DescribeKernel("explode_binary", "StormLib explode");
    rzbench::DescribeKernel("base64_encode", "OpenSSL EVP_EncodeBlock");
    rzbench::DescribeKernel("base64_decode", "OpenSSL EVP_DecodeUpdate");
    rzbench::DescribeKernel("qp_encode", "Python binascii.b2a_qp");
    rzbench::DescribeKernel("qp_decode", "Python binascii.a2b_qp");

    // Colours as the library's own console output has them: on a terminal,
    // unless --benchmark_color says otherwise.
    bool color = isatty(STDOUT_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        const char* value = std::strncmp(argv[i], "--benchmark_color=", 18) == 0 ? argv[i] + 18 : nullptr;
        if (!value) continue;
        if (!std::strcmp(value, "false") || !std::strcmp(value, "no") || !std::strcmp(value, "0")) color = false;
        else if (!std::strcmp(value, "true") || !std::strcmp(value, "yes") || !std::strcmp(value, "1")) color = true;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    rzbench::RatioReporter reporter(color ? benchmark::ConsoleReporter::OO_ColorTabular
                                          : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    rzbench::PrintRatioTable();
    std::printf("\nMB/s: 10^6 input bytes per second (the unencoded size for the decoders);\n"
                "speed rz/peer above 1: rivezode faster; size rz/peer: compressed size ratio.\n");
    benchmark::Shutdown();
    return 0;
}
