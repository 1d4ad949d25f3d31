// interface_helpers.h - what the entry point tests add to the shared
// fixtures: a log sink that records lines, the current folder for a scope,
// and the subjects of the copies in a local user's mailbox.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rivezode.h"
#include "support/post_office.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace ifacetest {

using rztest::TempDir;

using rztest::MakePostOffice;
using rztest::RecordingHost;

// A log sink that appends each line to CapturedLog().
void CaptureSink(const char* text);
std::vector<std::string>& CapturedLog();

// Names in folder that look like daily log files ("g*.log").
std::vector<std::string> LogFilesIn(const std::string& folder);

// The subjects of the copies (.zas records) in the mailbox folder box of
// the local user userId of the post office at root, with how many copies
// have each; none when the folder does not exist.  A record that cannot be
// read fails the test.
std::map<std::string, int> StoredSubjects(const TempDir& root, const std::string& box, const std::string& userId);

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
