// probe_post_office.cpp - writes a small post office (kelt.emi, msvex.ini and
// its folders) into the folder named by argv[1], for the C interface probe.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store/config.h"
#include "store/config_writer.h"

// Builds the post office from nothing on each run: folders first, then the two configuration files
// that point to them. It returns 64 for wrong usage, 1 when a file cannot be written and 0 on
// success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 64;
    }
    // An absolute path keeps the stored folders valid whatever the prober's current folder is.
    std::string root = std::filesystem::absolute(argv[1]).string();
    if (root.back() != '/') root += '/';
    // Everything already in the folder is deleted, so it must be one that can be lost.
    std::filesystem::remove_all(root);
    rz::PostOfficeSetup setup;
    setup.kind = rz::kKindLan;
    setup.name = "PROBE";
    setup.storeKey = "ABCDEFGH";
    setup.postOfficeFolder = root + "po/";
    setup.mailBoxFolder = root + "boxes/";
    setup.archiveFolder = root + "archive/";
    setup.mailServerFolder = root + "gate/";
    for (const char* sub : {"po", "boxes", "archive", "gate"})
        std::filesystem::create_directories(root + sub);
    std::vector<uint8_t> image(rz::emi::kRecordSize);
    rz::BuildConfigImage(image.data(), setup);
    // The ini file is tried only after kelt.emi was written.
    if (rz::WriteEmiFile((root + "kelt.emi").c_str(), image.data(), setup.kind) != 0 ||
        rz::WriteWinPathsIni((root + "msvex.ini").c_str(), setup) != 0) {
        std::fprintf(stderr, "%s: cannot write the post office in %s\n", argv[0], root.c_str());
        return 1;
    }
    return 0;
}
