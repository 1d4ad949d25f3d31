// common_helpers.h - what the tests of the common services share: a log
// sink that keeps every line, and a working folder of the test's own.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace rztest {

// Installs a sink that records the lines; the previous sink comes back at the end.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    const std::vector<std::string>& lines() const;
    std::string all() const;  // every line joined
    void clear();
};

// Makes a fresh temporary folder the current folder for the test's lifetime.
class InTempFolder {
public:
    InTempFolder();
    ~InTempFolder();
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string previous_;
};

// Empties the open-handle and find-handle tracking slots, whatever they hold.
void ResetTrackingSlots();

}  // namespace rztest
