// fuzz_support.h - what the fuzz harnesses share: a scratch folder per
// process for inputs that the parsers read from files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace rzfuzz {

// A folder under $TMPDIR (else /tmp) for this process, with a trailing '/'.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = (tmp && *tmp) ? tmp : "/tmp";
        if (base.back() != '/') base += '/';
        std::string path = base + "rzfuzz-" + std::to_string(getpid());
        mkdir(path.c_str(), 0700);
        return path + "/";
    }();
    return folder;
}

// Writes data to name inside the scratch folder; the full path.
inline std::string WriteScratch(const std::string& name, const void* data, size_t size) {
    std::string path = ScratchFolder() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace rzfuzz

namespace rzfuzz {

// Seeds: when RZFUZZ_SEEDS names a folder, a harness's initialisation writes
// its generated seeds there (run.sh does this before each run).
inline void WriteSeed(const std::string& name, const void* data, size_t size) {
    const char* folder = std::getenv("RZFUZZ_SEEDS");
    if (!folder || !*folder) return;
    std::string path = std::string(folder) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}
inline void WriteSeed(const std::string& name, const std::string& bytes) {
    WriteSeed(name, bytes.data(), bytes.size());
}

}  // namespace rzfuzz

#include "store/key_set.h"
#include "store/store_file.h"

namespace rzfuzz {

// The keys of a fixed key text with mode, so that every cipher mode
// decodes; the mode for a run is chosen by one input byte.
inline rz::StoreCipher FuzzCipher(uint8_t mode) {
    static const uint8_t keyText[] = "\x10" "FUZZKEY1" "EXTENDED";
    return rz::MakeStoreCipher(keyText, 0, mode);
}
inline uint8_t ModeFromByte(uint8_t b) {
    static const uint8_t modes[] = {rz::kModeStream, rz::kModeStreamMixed, rz::kModeDes, rz::kModeDoubleDes,
                                    rz::kModePlain, 7};
    return modes[b % sizeof modes];
}

}  // namespace rzfuzz

#include <fcntl.h>

#include "platform/files.h"

namespace rzfuzz {

// The case-insensitive name lookup keeps one change-notification descriptor
// for the whole process, opened at its first look for a name missing as
// spelled; it is opened here, before a guard counts descriptors.
inline void OpenNameIndexOnce() {
    static const bool opened = [] {
        plat::FileStatus status;
        plat::Status((ScratchFolder() + "no-such-name").c_str(), &status);
        return true;
    }();
    (void)opened;
}

// Catches a descriptor left open by one run: the lowest free descriptor must
// be the same after the run as before it.
class FdGuard {
public:
    FdGuard() : lowest_((OpenNameIndexOnce(), LowestFree())) {}
    ~FdGuard() {
        int now = LowestFree();
        if (now != lowest_) {
            std::fprintf(stderr, "descriptor leak: lowest free %d before, %d after\n", lowest_, now);
            std::abort();
        }
    }

private:
    static int LowestFree() {
        int fd = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) ::close(fd);
        return fd;
    }
    int lowest_;
};

}  // namespace rzfuzz
