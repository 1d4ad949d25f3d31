// privileges.cpp - see privileges.h.  The answers of the child come back
// over a pipe as one int per probe, in the probes' order, after a first int
// that says whether the child became the user (0) or the errno of the step
// that failed.
#include "platform/privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The supplementary groups of user as the group database lists them.
std::vector<gid_t> GroupsOf(const SystemUser& user) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(count));
    return groups;
}

int AccessMode(unsigned wanted) {
    int mode = 0;
    if (wanted & kMayRead) mode |= R_OK;
    if (wanted & kMayWrite) mode |= W_OK;
    if (wanted & kMaySearch) mode |= X_OK;
    return mode == 0 ? F_OK : mode;
}

// In the child: becomes user and answers every probe; never returns.
[[noreturn]] void ProbeInChild(int out, const SystemUser& user, const std::vector<gid_t>& groups,
                               const std::vector<AccessProbe>& probes) {
    int step = 0;
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0)
        step = errno != 0 ? errno : EPERM;
    // setuid to a user other than root must leave no way back.
    else if (user.uid != 0 && (::setuid(0) == 0 || ::getuid() != user.uid || ::geteuid() != user.uid))
        step = EPERM;
    WriteAll(out, &step, sizeof step);
    if (step == 0)
        for (const AccessProbe& p : probes) {
            int answer = ::access(p.path.c_str(), AccessMode(p.wanted)) == 0 ? 0 : errno;
            WriteAll(out, &answer, sizeof answer);
        }
    ::_exit(0);
}

}  // namespace

int StopCoreDumps() {
    rlimit none = {0, 0};
    int rc = ::setrlimit(RLIMIT_CORE, &none);
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) rc = -1;
    return rc == 0 ? 0 : -1;
}

bool CoreDumpsStopped() {
    rlimit limit = {};
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && ::getrlimit(RLIMIT_CORE, &limit) == 0 &&
           limit.rlim_cur == 0;
}

bool RunsAsSuperuser() { return ::geteuid() == 0; }

int LookUpSystemUser(const std::string& name, SystemUser* user) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry;
    passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (rc != 0) {
        errno = rc;
        return kUserLookupFailed;
    }
    if (found == nullptr) return kNoSuchUser;
    user->name = entry.pw_name;
    user->uid = entry.pw_uid;
    user->gid = entry.pw_gid;
    return kUserFound;
}

SystemUser CurrentSystemUser() {
    SystemUser user;
    user.uid = ::geteuid();
    user.gid = ::getegid();
    user.name = UserName(user.uid);
    return user;
}

std::string UserName(uint32_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return entry.pw_name;
    return std::to_string(uid);
}

std::string GroupName(uint32_t gid) {
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    group entry;
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return entry.gr_name;
    return std::to_string(gid);
}

int PathOwner(const std::string& path, uint32_t* uid, uint32_t* gid) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    *uid = st.st_uid;
    *gid = st.st_gid;
    return 0;
}

int ProbeAccessAs(const SystemUser& user, std::vector<AccessProbe>* probes) {
    // The process's own user: its own answer, without a child (a user other
    // than root could not set the groups anyway).
    if (user.uid == ::geteuid() && user.gid == ::getegid()) {
        for (AccessProbe& p : *probes)
            p.error = ::faccessat(AT_FDCWD, p.path.c_str(), AccessMode(p.wanted), AT_EACCESS) == 0 ? 0 : errno;
        return 0;
    }
    // Everything the child needs is made before the fork: between fork and
    // _exit it only calls what is safe there.
    std::vector<gid_t> groups = GroupsOf(user);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) {
        int saved = errno;
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        errno = saved;
        return -1;
    }
    if (pid == 0) {
        ::close(pipeEnds[0]);
        ProbeInChild(pipeEnds[1], user, groups, *probes);
    }
    ::close(pipeEnds[1]);
    int step = EIO;
    bool complete = ReadAll(pipeEnds[0], &step, sizeof step);
    if (complete && step == 0)
        for (AccessProbe& p : *probes)
            if (!ReadAll(pipeEnds[0], &p.error, sizeof p.error)) {
                complete = false;
                break;
            }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete || step != 0) {
        errno = complete ? step : EIO;
        return -1;
    }
    return 0;
}

}  // namespace plat
