// privileges.h - what the process may do with its secrets and as whom it
// reaches files: core dumps switched off once a password is held, and an
// access test made as another system user (the one a service runs as) by
// a child process that takes on that user's identity.
//
// The child drops to the user with setgroups, setgid and setuid, in that
// order, and only then tests each path with access(), so the answer is the
// kernel's own for that user (search permission of every folder on the
// way, ACLs, read-only mounts) and never root's.  Nothing here changes the
// calling process's own identity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Stops the process from ever writing a core file (RLIMIT_CORE 0) and makes
// it not dumpable (PR_SET_DUMPABLE 0: no core, no ptrace attach by the
// same user, /proc/PID owned by root).  0, or -1 with errno set.
int StopCoreDumps();
// True when the process is not dumpable and may write no core file.
bool CoreDumpsStopped();

// True when the process runs with the effective user id 0.
bool RunsAsSuperuser();

struct SystemUser {
    std::string name;
    uint32_t uid = 0;
    uint32_t gid = 0;
};
// Results of LookUpSystemUser.
constexpr int kUserFound = 0;
constexpr int kNoSuchUser = 1;
constexpr int kUserLookupFailed = -1;  // the user database could not be read (errno set)
int LookUpSystemUser(const std::string& name, SystemUser* user);
// The user the process runs as (its effective user id).
SystemUser CurrentSystemUser();
// The name of a user or group id, or the number as text.
std::string UserName(uint32_t uid);
std::string GroupName(uint32_t gid);
// The owner and group of path (after symbolic links, as an open sees it).
// 0, or -1 with errno set.
int PathOwner(const std::string& path, uint32_t* uid, uint32_t* gid);

// The access a probe asks for; several may be combined.
constexpr unsigned kMayRead = 4;
constexpr unsigned kMayWrite = 2;
constexpr unsigned kMaySearch = 1;  // enter a folder (execute bit)

struct AccessProbe {
    std::string path;
    unsigned wanted = 0;
    int error = 0;  // after ProbeAccessAs: 0 allowed, else the errno of access()
};

// Tests every probe as user in a child process (see above); for the
// process's own user in the process itself.  0 when each
// probe has its answer; -1 with errno set when the child could not be
// started or could not become the user (then no answer is valid).
int ProbeAccessAs(const SystemUser& user, std::vector<AccessProbe>* probes);

}  // namespace plat
