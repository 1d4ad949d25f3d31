// ratio_table.h - the side-by-side table of a benchmark run.
//
// Every kernel is registered twice, as "<kernel>/rivezode" and
// "<kernel>/peer", with the bytes it processes per iteration.  RatioReporter
// shows the usual console lines while it collects each run's throughput
// (and the "out_bytes" counter where a kernel sets one: the compressed size)
// and, at the end, prints one line per kernel: both throughputs in MB/s
// (10^6 bytes per second of input), the speed ratio rivezode/peer (above 1
// means rivezode is faster) and, for compressors, the size ratio
// rivezode/peer.  A run that failed its output check shows its message
// instead of figures.  Peers measured outside the benchmark library (a
// Python process) are added with AddExternalResult.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace rzbench {

// The peer's name in the table, in the order kernels should be listed.
void DescribeKernel(const std::string& kernel, const std::string& peer);
// A throughput measured elsewhere; side is "rivezode" or "peer".  A negative
// value records a failure with note as its reason.
void AddExternalResult(const std::string& kernel, const std::string& side, double bytesPerSecond,
                       const std::string& note = "");

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& reports) override;
};

// Prints the table to standard output.
void PrintRatioTable();

}  // namespace rzbench
