// temp_folder.cpp - the benchmarks' scratch folder.
#include "temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace rzbench {

namespace {

// Keeps one temporary folder per process and does whole-file reads and writes for the benchmarks.
// The first ScratchFolder call constructs the static Scratch, whose destructor deletes the tree at
// normal exit; later calls return the same path.
struct Scratch {
    std::string path;
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/rz_bench.XXXXXX";
        if (char* made = mkdtemp(pattern.data())) path = std::string(made) + "/";
    }
    ~Scratch() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& ScratchFolder() {
    static Scratch scratch;
    return scratch.path;
}

bool WriteScratchFile(const std::string& name, const std::string& bytes) {
    if (ScratchFolder().empty()) return false;
    FILE* f = std::fopen((ScratchFolder() + name).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes buffered bytes, so a full disk may show only here; it runs first so the file
    // is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->append(buffer, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace rzbench
