// ratio_table.cpp - collecting benchmark results and printing the
// rivezode/peer table.
#include "ratio_table.h"

#include <cstdio>

namespace rzbench {

namespace {

// Gathers two measurements per kernel, one for each side, and prints them as one row. Results come
// in through ReportRuns or AddExternalResult, and both store them by way of SideOf and RowOf in
// the same two function-local statics. PrintRatioTable only reads that state, so it belongs after
// the last result. Nothing here takes a lock, so these calls must not overlap on different
// threads.
struct Side {
    bool seen = false;
    bool median = false;    // taken from a median aggregate, which iteration runs no longer replace
    // Negative marks a failure and 0 a run without a bytes_per_second counter; either one keeps
    // the speed ratio at "-".
    double rate = 0;        // bytes per second
    double outBytes = -1;   // compressed size, when the kernel reports one
    std::string note;       // failure message
};

struct Row {
    std::string peer;
    Side ours, theirs;
};

// Kernel names in the order they were first mentioned, since the map would list them
// alphabetically. RowOf extends both together, so at() in PrintRatioTable finds a row for each
// name.
std::vector<std::string>& Order() {
    static std::vector<std::string> order;
    return order;
}

std::map<std::string, Row>& Rows() {
    static std::map<std::string, Row> rows;
    return rows;
}

Row& RowOf(const std::string& kernel) {
    auto it = Rows().find(kernel);
    if (it == Rows().end()) {
        Order().push_back(kernel);
        it = Rows().emplace(kernel, Row{}).first;
    }
    return it->second;
}

// The row is made before the side is checked, so an unknown side returns null but still leaves a
// row; the table skips it as long as neither side was seen.
Side* SideOf(const std::string& kernel, const std::string& side) {
    Row& row = RowOf(kernel);
    if (side == "rivezode") return &row.ours;
    if (side == "peer") return &row.theirs;
    return nullptr;
}

}  // namespace

void DescribeKernel(const std::string& kernel, const std::string& peer) { RowOf(kernel).peer = peer; }

void AddExternalResult(const std::string& kernel, const std::string& side, double bytesPerSecond,
                       const std::string& note) {
    Side* s = SideOf(kernel, side);
    if (!s) return;
    s->seen = true;
    s->rate = bytesPerSecond;
    s->note = bytesPerSecond < 0 ? note : "";
}

void RatioReporter::ReportRuns(const std::vector<Run>& reports) {
    for (const Run& run : reports) {
        // "<kernel>/<side>" possibly followed by "/real_time" and the like.
        std::string name = run.run_name.function_name;
        size_t slash = name.find('/');
        if (slash == std::string::npos) continue;
        std::string kernel = name.substr(0, slash);
        std::string side = name.substr(slash + 1);
        // "crc/peer/real_time" has by now become kernel "crc" and side "peer/real_time"; the cut
        // leaves "peer", which SideOf matches exactly.
        slash = side.find('/');
        if (slash != std::string::npos) side.resize(slash);
        Side* s = SideOf(kernel, side);
        if (!s) continue;
        bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // Means, deviations and other aggregates would overwrite a throughput with a different
        // statistic.
        if (run.run_type == Run::RT_Aggregate && !isMedian) continue;
        if (s->median && !isMedian) continue;
        s->seen = true;
        s->median = isMedian;
        if (run.error_occurred) {
            s->rate = -1;
            s->note = run.error_message;
            continue;
        }
        auto rate = run.counters.find("bytes_per_second");
        s->rate = rate != run.counters.end() ? static_cast<double>(rate->second) : 0;
        auto out = run.counters.find("out_bytes");
        if (out != run.counters.end()) s->outBytes = static_cast<double>(out->second);
        s->note.clear();
    }
    ConsoleReporter::ReportRuns(reports);
}

void PrintRatioTable() {
    std::printf("\n%-22s %12s %12s %10s %10s  %s\n", "kernel", "rivezode", "peer", "speed", "size",
                "peer");
    std::printf("%-22s %12s %12s %10s %10s  %s\n", "", "MB/s", "MB/s", "rz/peer", "rz/peer", "");
    std::printf("%s\n", std::string(100, '-').c_str());
    for (const std::string& kernel : Order()) {
        const Row& row = Rows().at(kernel);
        if (!row.ours.seen && !row.theirs.seen) continue;  // filtered out of this run
        auto figure = [](const Side& s) {
            char text[32];
            if (!s.seen) std::snprintf(text, sizeof text, "-");
            else if (s.rate < 0) std::snprintf(text, sizeof text, "failed");
            else std::snprintf(text, sizeof text, "%.1f", s.rate / 1e6);
            return std::string(text);
        };
        std::string speed = "-", size = "-";
        // Both rates must be above 0, which also rules out a division by zero: 300 MB/s against
        // 200 MB/s gives 1.50.
        if (row.ours.seen && row.theirs.seen && row.ours.rate > 0 && row.theirs.rate > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", row.ours.rate / row.theirs.rate);
            speed = text;
        }
        // Sizes do not depend on the rates, so a row can show a size ratio with no speed ratio.
        if (row.ours.outBytes > 0 && row.theirs.outBytes > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.4f", row.ours.outBytes / row.theirs.outBytes);
            size = text;
        }
        std::printf("%-22s %12s %12s %10s %10s  %s\n", kernel.c_str(), figure(row.ours).c_str(),
                    figure(row.theirs).c_str(), speed.c_str(), size.c_str(), row.peer.c_str());
        for (const Side* s : {&row.ours, &row.theirs})
            if (s->seen && s->rate < 0)
                std::printf("%-22s   %s: %s\n", "", s == &row.ours ? "rivezode" : "peer", s->note.c_str());
    }
    std::fflush(stdout);
}

}  // namespace rzbench
