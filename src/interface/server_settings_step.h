// server_settings_step.h - the step of the network entry points that reads
// the settings file (rivezode.conf) before a server is contacted, so that
// the server's section (TLS, trusted authorities, SMTP login) applies.
//
// How it fails: a settings file that is malformed, unreadable or readable
// by group or others, one named by $RIVEZODE_CONF that does not exist, or
// the password file of the SMTP server's login that cannot be used, gives
// a log line and status text saying which file and why, and the entry
// point's configuration result (2); nothing is fetched or sent.  Without a
// settings file nothing changes.
#pragma once

#include <cstdint>

#include "net/server_target.h"

namespace rz {

// 0, or kResultNoConfiguration after the log line.  The call's RootFolder
// is the system folder the file is looked for in.
int32_t LoadServerSettingsStep(const char* serverName, ServerProtocol protocol);

}  // namespace rz
