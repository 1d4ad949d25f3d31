// interface_helpers.cpp - fixtures for the entry point tests.
#include "interface_helpers.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "store/config.h"
#include "store/config_writer.h"

namespace ifacetest {

void MakePostOffice(const TempDir& root) {
    rz::PostOfficeSetup setup;
    setup.kind = rz::kKindLan;
    setup.name = "TESTPO";
    setup.storeKey = "ABCDEFGH";
    setup.postOfficeFolder = root / "po/";
    setup.mailBoxFolder = root / "boxes/";
    setup.archiveFolder = root / "archive/";
    setup.mailServerFolder = root / "gate/";
    for (const char* sub : {"po", "boxes", "archive", "gate"})
        std::filesystem::create_directories(root / sub);
    std::vector<uint8_t> image(rz::emi::kRecordSize);
    rz::BuildConfigImage(image.data(), setup);
    if (rz::WriteEmiFile((root / "kelt.emi").c_str(), image.data(), setup.kind) != 0 ||
        rz::WriteWinPathsIni((root / "msvex.ini").c_str(), setup) != 0)
        throw std::runtime_error("cannot write the post office");
}

namespace {

intptr_t Record(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* host = static_cast<RecordingHost*>(context);
    if (message != host->message) return 0;
    if (wParam == RIVEZODE_STATUS_TEXT)
        host->texts.emplace_back(reinterpret_cast<const char*>(lParam));
    else if (wParam == RIVEZODE_STATUS_PERCENT)
        host->percents.push_back(static_cast<int>(lParam));
    return 0;
}

}  // namespace

RecordingHost::RecordingHost() {
    window.size = sizeof window;
    window.context = this;
    window.send = Record;
    window.pump = nullptr;
    window.message_box = nullptr;
}

std::vector<std::string>& CapturedLog() {
    static std::vector<std::string> lines;
    return lines;
}

void CaptureSink(const char* text) { CapturedLog().emplace_back(text); }

std::vector<std::string> LogFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 5 && (name[0] == 'g' || name[0] == 'G') &&
            name.substr(name.size() - 4) == ".log")
            names.push_back(name);
    }
    return names;
}

CurrentFolder::CurrentFolder(const std::string& folder) {
    saved_ = std::filesystem::current_path().string();
    std::filesystem::current_path(folder);
}

CurrentFolder::~CurrentFolder() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
}

}  // namespace ifacetest
