// oauth2_grant.cpp - reading and replacing the grant file (see
// oauth2_grant.h).
#include "net/oauth2_grant.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/settings_file.h"
#include "platform/files.h"

namespace rz {

namespace {

struct Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) plat::Close(fd);
    }
};

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool Clean(const std::string& value) {
    for (char c : value)
        if (c == '\n' || c == '\r' || c == 0) return false;
    return true;
}

}  // namespace

std::string OAuth2GrantPath(const std::string& stateFolder, const std::string& kind, const std::string& name) {
    return stateFolder + "oauth2-" + kind + "-" + name + ".token";
}

int ReadOAuth2Grant(const std::string& path, OAuth2Grant* grant, std::string* why) {
    *grant = OAuth2Grant{};
    Handle h;
    h.fd = plat::Open(path.c_str(), plat::kRdOnly | plat::kBinary);
    if (h.fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return errno == ENOENT ? kGrantMissing : kGrantUnreadable;
    }
    plat::FileStatus st;
    if (plat::StatusOfHandle(h.fd, &st) != 0 || !st.isRegular) {
        *why = path + ": not a file";
        return kGrantUnreadable;
    }
    if ((st.permissions & 077) != 0) {
        *why = path + ": group or others may read it (chmod 600)";
        return kGrantUnreadable;
    }
    if (st.size > kMaxGrantFile) {
        *why = path + ": larger than " + std::to_string(kMaxGrantFile) + " bytes";
        return kGrantUnreadable;
    }
    std::string text(static_cast<size_t>(st.size), '\0');
    int n = text.empty() ? 0 : plat::Read(h.fd, text.data(), static_cast<unsigned>(text.size()));
    if (n < 0) {
        *why = path + ": " + std::strerror(errno);
        return kGrantUnreadable;
    }
    text.resize(static_cast<size_t>(n));
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (key == "access_token") grant->accessToken = value;
        else if (key == "refresh_token") grant->refreshToken = value;
        else if (key == "scope") grant->scope = value;
        else if (key == "expires") grant->expires = static_cast<time_t>(std::strtoll(value.c_str(), nullptr, 10));
    }
    WipeSecret(&text);
    if (grant->accessToken.empty() && grant->refreshToken.empty()) {
        *why = path + ": holds no token";
        return kGrantUnreadable;
    }
    return kGrantOk;
}

int WriteOAuth2Grant(const std::string& path, const OAuth2Grant& grant, std::string* why) {
    if (!Clean(grant.accessToken) || !Clean(grant.refreshToken) || !Clean(grant.scope)) {
        *why = path + ": the token server gave a token with a line break";
        return kGrantNotWritten;
    }
    std::string text = "# The OAuth2 grant of \"rivezode oauth2 login\"; rivezode refreshes it.\n";
    text += "access_token = " + grant.accessToken + "\n";
    text += "expires = " + std::to_string(static_cast<long long>(grant.expires)) + "\n";
    text += "refresh_token = " + grant.refreshToken + "\n";
    text += "scope = " + grant.scope + "\n";
    std::string temp = path + ".new";
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    plat::Remove(temp.c_str());
    int failed = 0;
    {
        Handle h;
        h.fd = plat::Open(temp.c_str(), plat::kWrOnly | plat::kCreat | plat::kExcl | plat::kBinary, 0600);
        if (h.fd < 0) {
            failed = errno;
        } else if (plat::Write(h.fd, text.data(), static_cast<unsigned>(text.size())) != static_cast<int>(text.size()) ||
                   plat::Sync(h.fd) != 0) {
            failed = errno ? errno : EIO;
        } else {
            int fd = h.fd;
            h.fd = -1;
            if (plat::Close(fd) != 0) failed = errno;
        }
    }
    WipeSecret(&text);
    if (failed == 0 && plat::Rename(temp.c_str(), path.c_str()) != 0) failed = errno;
    if (failed != 0) {
        plat::Remove(temp.c_str());
        *why = temp + ": " + std::strerror(failed);
        return kGrantNotWritten;
    }
    plat::SyncFolder(folder.c_str());
    return kGrantOk;
}

void WipeGrant(OAuth2Grant* grant) {
    WipeSecret(&grant->accessToken);
    WipeSecret(&grant->refreshToken);
}

}  // namespace rz
