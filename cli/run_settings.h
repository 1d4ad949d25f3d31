// run_settings.h - the settings file as "rivezode run" and "rivezode config"
// find and load it.
//
// The file is --config FILE, else $RIVEZODE_CONF, else
// /etc/rivezode/rivezode.conf.  Loading prints the parser's one-line reason
// on stderr (with the journal's error prefix under systemd) and gives the
// exit status 78; nothing is run from a file that failed anywhere.
#pragma once

#include "exit_codes.h"
#include <string>

#include "common/settings_file.h"

namespace cli {

// A settings file that is missing, unreadable, refused or malformed gives
// kExitConfig (exit_codes.h).
constexpr char kDefaultSettingsFile[] = "/etc/rivezode/rivezode.conf";

// The settings file's path for option (the value of --config, or "").
std::string RunSettingsPath(const std::string& option);
// Loads path into *file; false after printing why.
bool LoadRunSettings(const std::string& path, const char* command, rz::SettingsFile* file);

}  // namespace cli
