// service_access.cpp - see service_access.h.
#include "service_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace cli {

namespace {

std::string Verb(unsigned wanted) {
    if (wanted & plat::kMayWrite) return "write";
    if (wanted & plat::kMayRead) return "read";
    return "enter";
}

std::string Where(const std::string& path) {
    plat::FileStatus status;
    uint32_t uid = 0, gid = 0;
    if (plat::Status(path.c_str(), &status) != 0 || plat::PathOwner(path, &uid, &gid) != 0) return "";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", status.permissions & 07777);
    return " (owner " + plat::UserName(uid) + ":" + plat::GroupName(gid) + ", mode " + mode + ")";
}

}  // namespace

int ChooseServiceUser(const std::string& asOption, ServiceUser* chosen, std::string* why) {
    plat::SystemUser me = plat::CurrentSystemUser();
    std::string name = asOption;
    if (name.empty()) {
        if (!plat::RunsAsSuperuser()) {
            chosen->user = me;
            chosen->other = false;
            return kServiceUserChosen;
        }
        name = kServiceUser;
    }
    plat::SystemUser user;
    int found = plat::LookUpSystemUser(name, &user);
    if (found != plat::kUserFound) {
        std::string reason = found == plat::kNoSuchUser ? "no such user" : std::strerror(errno);
        if (!asOption.empty()) {
            *why = "--as " + name + ": " + reason;
            return kServiceUserUnknown;
        }
        chosen->user = me;
        chosen->other = false;
        *why = "the service user " + name + " does not exist (" + reason +
               "); access was checked as " + me.name + " (say --as USER for another)";
        return kServiceUserIsCaller;
    }
    chosen->user = user;
    chosen->other = user.uid != me.uid;
    return kServiceUserChosen;
}

bool DeniedNeeds(const ServiceUser& user, const std::vector<ServiceNeed>& needs,
                 std::vector<std::string>* denied, std::string* why) {
    std::vector<plat::AccessProbe> probes;
    std::vector<const ServiceNeed*> asked;
    for (const ServiceNeed& n : needs) {
        plat::FileStatus status;
        if (n.path.empty() || plat::Status(n.path.c_str(), &status) != 0) continue;
        probes.push_back({n.path, n.wanted, 0});
        asked.push_back(&n);
    }
    if (probes.empty()) return true;
    if (plat::ProbeAccessAs(user.user, &probes) != 0) {
        *why = "cannot test access as " + user.user.name + ": " + std::strerror(errno);
        return false;
    }
    for (size_t i = 0; i < probes.size(); ++i) {
        if (probes[i].error == 0) continue;
        const ServiceNeed& n = *asked[i];
        std::string line = n.owner.empty() ? "" : n.owner + ": ";
        line += "the service user " + user.user.name + " cannot " + Verb(n.wanted) + " " + n.what +
                " " + n.path + Where(n.path) + ": " + std::strerror(probes[i].error);
        denied->push_back(line);
    }
    return true;
}

}  // namespace cli
