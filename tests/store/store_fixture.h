// Shared fixtures of the store's tests: post offices written through the
// configuration writers, and capture of trace and log lines.
#pragma once

#include <string>
#include <vector>

#include "store/config.h"
#include "store/config_writer.h"
#include "support/temp_dir.h"

namespace storetest {

// Captures every trace and log line while it lives (trace mask as given).
class LogCapture {
public:
    explicit LogCapture(uint32_t mask = 0xFFFFFFFF);
    ~LogCapture();
    const std::vector<std::string>& lines() const;
    bool Contains(const std::string& part) const;
};

// A setup with the four folders under root ("po/", "mailboxes/", ...).
rz::PostOfficeSetup BasicSetup(const std::string& root, int kind = rz::kKindLan);
// Writes kelt.emi (and kelt.emy when both) for setup into folder.
void WriteConfig(const std::string& folder, const rz::PostOfficeSetup& setup, bool both = true);

// Loads folder's configuration with LoadWinPaths; null on failure (code in *code).
rz::PostOfficeConfig* Load(const std::string& folder, int* code = nullptr);

// Loads folder's configuration as the call's Config (RootFolder = folder)
// until destroyed.
class CallConfig {
public:
    explicit CallConfig(const std::string& folder);
    ~CallConfig();
    int code() const { return code_; }

private:
    int code_ = 0;
};

}  // namespace storetest
