// fuzz_config.cpp - the kelt.emi loader over damaged files.  Seeds are
// configurations written by the configuration writer for each kind.
#include <string>
#include <vector>

#include "common/diag.h"
#include "fuzz_support.h"
#include "store/config.h"
#include "store/config_writer.h"

// Seeds come from a round trip: each kind from 0 to 4 is built as an image, written to disk by the
// configuration writer and read back as raw bytes. Each run then stores its input as kelt.emi and
// has it loaded by folder. A loaded configuration goes on to the path and kind readers and is
// freed here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Without a seed folder WriteSeed would drop the bytes, so the work is skipped.
    if (!std::getenv("RZFUZZ_SEEDS")) return 0;
    for (int kind = 0; kind <= 4; ++kind) {
        rz::PostOfficeSetup setup;
        setup.kind = kind;
        setup.name = "POSTA";
        setup.storeKey = "KEY12345";
        setup.remoteSecret = kind >= 3 ? "secret" : "";
        setup.postOfficeFolder = "/po/";
        setup.mailBoxFolder = "/po/mb/";
        setup.archiveFolder = "/po/arch/";
        setup.mailServerFolder = "/po/ms/";
        std::vector<uint8_t> image(rz::emi::kRecordSize);
        rz::BuildConfigImage(image.data(), setup);
        std::string path = rzfuzz::ScratchFolder() + "seed.emi";
        uint8_t table[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        // A kind that cannot be written is passed over and the others still give seeds.
        if (rz::WriteEmiFile(path.c_str(), image.data(), kind, nullptr, kind < 3 ? 2 : 0, table) != 0) continue;
        FILE* f = std::fopen(path.c_str(), "rb");
        std::string bytes;
        char buf[4096];
        size_t n;
        while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        if (f) std::fclose(f);
        rzfuzz::WriteSeed("kind" + std::to_string(kind) + ".emi", bytes);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    rzfuzz::FdGuard fdGuard;
    rzfuzz::WriteScratch("kelt.emi", data, size);
    rz::PostOfficeConfig* config = nullptr;
    int rc = rz::LoadPostOfficeConfig(&config, rzfuzz::ScratchFolder().c_str());
    // Result and pointer must agree: 0 comes with a configuration, and -1 to -3 with none.
    if (rc != 0 && config) __builtin_trap();
    if (rc == 0 && !config) __builtin_trap();
    if (rc < -3 || rc > 0) __builtin_trap();
    if (config) {
        rz::LoadWinPaths(config, rzfuzz::ScratchFolder().c_str());
        for (int i = 0; i < rz::kWinPathCount; ++i) rz::WinPathFolder(static_cast<rz::WinPath>(i), config);
        rz::PostOfficeKind(config);
        rz::TrackedFree(config);
    }
    return 0;
}
