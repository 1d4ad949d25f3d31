// interface_helpers.h - fixtures for the entry point tests: a small post
// office in a temporary folder, a host window that records what it is sent,
// and a log sink that records lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rivezode.h"
#include "support/temp_dir.h"

namespace ifacetest {

using rztest::TempDir;

// Writes kelt.emi and msvex.ini into root (the SystemFolder); the post
// office, mailbox, archive and mail-server folders are subfolders of root.
void MakePostOffice(const TempDir& root);

// Records every status text and percentage it is sent.
struct RecordingHost {
    RecordingHost();
    RiveZodeHostWindow window;
    std::vector<std::string> texts;
    std::vector<int> percents;
    uint32_t message = 0x4321;
};

// A log sink that appends each line to CapturedLog().
void CaptureSink(const char* text);
std::vector<std::string>& CapturedLog();

// Names in folder that look like daily log files ("g*.log").
std::vector<std::string> LogFilesIn(const std::string& folder);

// Runs the rest of a scope with the current folder set to folder.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::string saved_;
};

}  // namespace ifacetest
