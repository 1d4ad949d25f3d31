/*
 * Writes a post office's configuration to disk, loads it back through the store's own loader, and
 * swaps global state for the length of a test. WriteConfig prepares the folder that Load and
 * CallConfig then read; the folder must end with a slash because file names are simply appended to
 * it. LogCapture keeps its lines and the saved mask in file-level variables, so captures must not
 * overlap.
 */
#include "store_fixture.h"

#include <cstdio>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"

namespace storetest {

namespace {
std::vector<std::string> gLines;
void Sink(const char* text) { gLines.emplace_back(text); }
uint32_t gSavedMask = 0;
}  // namespace

LogCapture::LogCapture(uint32_t mask) {
    gLines.clear();
    gSavedMask = rz::TraceMask;
    rz::TraceMask = mask;
    rz::SetLogSink(Sink);
}
LogCapture::~LogCapture() {
    rz::TraceMask = gSavedMask;
    rz::SetLogSink(rz::DiscardingSink);
}
const std::vector<std::string>& LogCapture::lines() const { return gLines; }
bool LogCapture::Contains(const std::string& part) const {
    for (const auto& l : gLines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

rz::PostOfficeSetup BasicSetup(const std::string& root, int kind) {
    rz::PostOfficeSetup s;
    s.kind = kind;
    s.name = "TESTPO";
    s.storeKey = "Secret12";
    s.cipherMode = 2;
    s.postOfficeFolder = root + "po/";
    s.mailBoxFolder = root + "mailboxes/";
    s.archiveFolder = root + "archive/";
    s.mailServerFolder = root + "server/";
    return s;
}

void WriteConfig(const std::string& folder, const rz::PostOfficeSetup& setup, bool both) {
    uint8_t image[rz::emi::kRecordSize];
    rz::BuildConfigImage(image, setup);
    rz::WriteEmiFile((folder + "kelt.emi").c_str(), image, setup.kind);
    if (both) rz::WriteEmiFile((folder + "kelt.emy").c_str(), image, setup.kind);
}

rz::PostOfficeConfig* Load(const std::string& folder, int* code) {
    rz::PostOfficeConfig* c = nullptr;
    int rc = rz::LoadPostOfficeConfig(&c, folder.c_str());
    if (code) *code = rc;
    // The paths are filled into a loaded configuration, so a failed load skips this step.
    if (rc == 0) rz::LoadWinPaths(c, folder.c_str());
    return c;
}

CallConfig::CallConfig(const std::string& folder) {
    std::snprintf(rz::CurrentCall()->rootFolder, sizeof rz::CurrentCall()->rootFolder, "%s", folder.c_str());
    rz::CurrentCall()->config = Load(folder, &code_);
}
CallConfig::~CallConfig() {
    // Free first, then clear the pointer, so that the call doesn't keep pointing at freed memory.
    rz::TrackedFree(rz::CurrentCall()->config);
    rz::CurrentCall()->config = nullptr;
}

}  // namespace storetest
