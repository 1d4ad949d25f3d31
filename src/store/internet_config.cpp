// internet_config.cpp - loading kelt.int, the Internet configuration of the
// post office.  A missing file gives the defaults; one that cannot be opened
// or read whole gives kInternetConfigUnreadable, no memory
// kInternetConfigNoMemory.
#include <cstdio>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/config.h"

namespace rz {


void DefaultInternetConfig(InternetConfig* r) {
    std::memset(r->bytes, 0, sizeof r->bytes);
    std::memset(r->bytes, 1, 672);
    PutU16(r->bytes, inet::GatewayWord690, 8);
    PutU32(r->bytes, inet::GatewayLong692, 0xFFFFFFFF);
    PutU32(r->bytes, inet::GatewayLong696, 0xFFFFFFFF);
    PutU16(r->bytes, inet::GatewayWord700, 1);
}

InternetConfigResult LoadInternetConfig(InternetConfig** out, const char* systemFolder) {
    *out = nullptr;
    char path[kPathSize * 2];
    std::snprintf(path, sizeof path, "%s%s", systemFolder ? systemFolder : RootFolder(), "kelt.int");
    if (!FileExists(path)) {
        auto* r = static_cast<InternetConfig*>(TrackedMalloc(sizeof(InternetConfig)));
        if (!r) return kInternetConfigNoMemory;
        DefaultInternetConfig(r);
        *out = r;
        return kInternetConfigLoaded;
    }
    TrackedFile file(path, plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return kInternetConfigUnreadable;
    TrackedMemory memory(sizeof(InternetConfig));
    auto* r = memory.get<InternetConfig>();
    if (!r) return kInternetConfigNoMemory;
    if (plat::Read(file.get(), r->bytes, sizeof r->bytes) != static_cast<int>(sizeof r->bytes)) {
        file.Close();
        return kInternetConfigUnreadable;
    }
    for (Field f : {inet::InternetDomain, inet::UucpNodeName, inet::LocalUucpHost}) {
        // In place; a length byte beyond the slot is cut to it.
        uint8_t* p = r->bytes + f.offset;
        size_t n = p[0];
        if (n > f.width - 1) n = f.width - 1;
        std::memmove(p, p + 1, n);
        p[n] = 0;
    }
    file.Close();
    *out = static_cast<InternetConfig*>(memory.Release());
    return kInternetConfigLoaded;
}

}  // namespace rz
