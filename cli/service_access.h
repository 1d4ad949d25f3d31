// service_access.h - what "rivezode config check" tests as the user that
// "rivezode run" will run as: the service runs as the system user
// rivezode (the unit's User=), while an administrator checks as root, who
// may read and write everything.  A post office made by root, or a password
// file only root can read, passes root's test and fails the service.
//
// The service user is --as USER; else, when root runs the check, rivezode
// (when that user exists; else the check says so and tests as root); else
// the user running the check.  Access is tested by a child process that
// has become that user (platform/privileges.h), so every folder on the
// way, ACLs and read-only mounts count as they will for the service.
#pragma once

#include <string>
#include <vector>

#include "platform/privileges.h"

namespace cli {

constexpr char kServiceUser[] = "rivezode";

struct ServiceUser {
    plat::SystemUser user;
    bool other = false;  // not the user running the check (probes go to a child)
};

// Results of ChooseServiceUser.
constexpr int kServiceUserChosen = 0;
constexpr int kServiceUserUnknown = 1;  // --as names no user (*why)
// Root runs the check and rivezode does not exist: root's own view is
// tested, *why says so (a note, not a problem).
constexpr int kServiceUserIsCaller = 2;
int ChooseServiceUser(const std::string& asOption, ServiceUser* chosen, std::string* why);

// One thing the service must be able to do: path, the access it needs and
// a label for the message ("the settings file", "the password file", "the
// post office folder").
struct ServiceNeed {
    std::string path;
    unsigned wanted = 0;  // plat::kMayRead, kMayWrite, kMaySearch
    std::string what;
    std::string owner;  // "account NAME", "send NAME", "server NAME" or ""
};

// One line per need the service user is denied, e.g. "account a: the
// service user rivezode cannot write the post office folder /srv/po/po
// (owner root:root, mode 0700)".  A path that does not exist is not tested
// here (the other checks name it).  false with *why when the probe could
// not be made at all.
bool DeniedNeeds(const ServiceUser& user, const std::vector<ServiceNeed>& needs,
                 std::vector<std::string>* denied, std::string* why);

}  // namespace cli
