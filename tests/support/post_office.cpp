// post_office.cpp - see post_office.h.
#include "support/post_office.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "store/config.h"

namespace rztest {

rz::PostOfficeSetup TestPostOfficeSetup(const TempDir& root) {
    rz::PostOfficeSetup setup;
    setup.kind = rz::kKindLan;
    setup.name = "TESTPO";
    setup.storeKey = "ABCDEFGH";
    setup.postOfficeFolder = root / "po/";
    setup.mailBoxFolder = root / "boxes/";
    setup.archiveFolder = root / "archive/";
    setup.mailServerFolder = root / "gate/";
    return setup;
}

// A folder left empty in setup is skipped, and one that exists already is accepted. The record is
// built in memory at its full size first; msvex.ini is written only once kelt.emi has succeeded.
void WritePostOffice(const TempDir& root, const rz::PostOfficeSetup& setup) {
    for (const std::string& folder :
         {setup.postOfficeFolder, setup.mailBoxFolder, setup.archiveFolder, setup.mailServerFolder})
        if (!folder.empty()) std::filesystem::create_directories(folder);
    std::vector<uint8_t> image(rz::emi::kRecordSize);
    rz::BuildConfigImage(image.data(), setup);
    if (rz::WriteEmiFile((root / "kelt.emi").c_str(), image.data(), setup.kind) != 0 ||
        rz::WriteWinPathsIni((root / "msvex.ini").c_str(), setup) != 0)
        throw std::runtime_error("cannot write the post office");
}

void MakePostOffice(const TempDir& root) { WritePostOffice(root, TestPostOfficeSetup(root)); }

CallPostOffice::CallPostOffice(const TempDir& root) {
    // A path longer than the field is cut, but the text is terminated in either case.
    std::snprintf(rz::CurrentCall()->rootFolder, sizeof rz::CurrentCall()->rootFolder, "%s", root.path().c_str());
    rz::PostOfficeConfig* config = nullptr;
    code_ = rz::LoadPostOfficeConfig(&config, root.path().c_str());
    // The paths are added only to a configuration that loaded; after a failure code_ tells the
    // test, and config is whatever the loader left, null if it set nothing.
    if (code_ == 0) rz::LoadWinPaths(config, root.path().c_str());
    rz::CurrentCall()->config = config;
}

CallPostOffice::~CallPostOffice() {
    // The configuration belongs to this object while it lives; the pointer is cleared after the
    // release so that later code in the same call does not reach freed memory.
    rz::TrackedFree(rz::CurrentCall()->config);
    rz::CurrentCall()->config = nullptr;
}

}  // namespace rztest
