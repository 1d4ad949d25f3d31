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

#include "common/settings_file.h"
#include "net/server_target.h"

namespace rz {

// 0, or kResultNoConfiguration after the log line.  The call's RootFolder
// is the system folder the file is looked for in.
int32_t LoadServerSettingsStep(const char* serverName, ServerProtocol protocol);

// The outgoing queue's time bounds (max_queue_lifetime, delay_warning_time)
// for a send of localUser's queue to serverName, from the settings the step
// loaded: each key from the first [send NAME] section of that user and
// server that gives it, else from the server's own section; a key that
// neither gives stays unset (the send call's default applies).
QueueTimeSettings SendQueueTimes(const char* localUser, const char* serverName);

}  // namespace rz
