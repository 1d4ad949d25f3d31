// local_host_name.cpp - the machine's name for protocol greetings, computed
// once per process: the host name, or its official name when the host name
// has no dot and the official one has; "localhost" when there is none.  Only
// names made of letters, digits, '-', '_' and '.' are taken, since the name
// goes into protocol command lines.

#include <cstring>
#include <mutex>

#include "net/connection.h"
#include "platform/lookup.h"
#include "platform/sockets.h"

namespace rz {

namespace {

std::mutex gNameLock;
char gName[256];

bool Plausible(const char* name) {
    if (*name == 0) return false;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

const char* LocalHostName() {
    std::lock_guard<std::mutex> lock(gNameLock);
    if (gName[0] == 0) {
        char name[256];
        if (plat::MachineName(name, sizeof name) == 0 && Plausible(name)) {
            if (std::strchr(name, '.') == nullptr) {
                char official[256];
                if (plat::CanonicalHostName(name, official, sizeof official) == 0 &&
                    std::strchr(official, '.') != nullptr && Plausible(official))
                    std::strcpy(name, official);
            }
            std::strcpy(gName, name);
        }
        if (gName[0] == 0) std::strcpy(gName, "localhost");
    }
    return gName;
}

}  // namespace rz
