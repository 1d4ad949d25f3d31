// interface_helpers.cpp - fixtures for the entry point tests.
#include "interface_helpers.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>


namespace ifacetest {

// Keeps captured log lines in one list for the whole process, because a sink is a plain function
// without an object to store them in; tests must clear it themselves.
std::vector<std::string>& CapturedLog() {
    static std::vector<std::string> lines;
    return lines;
}

void CaptureSink(const char* text) { CapturedLog().emplace_back(text); }

std::vector<std::string> LogFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // The name needs more than 5 characters, so "g.log" itself does not count.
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
    // With the error code a failed return to the saved folder does not throw out of the
    // destructor.
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
}

}  // namespace ifacetest
