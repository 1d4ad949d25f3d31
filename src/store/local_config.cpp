// local_config.cpp - kelt.lek, the local configuration of a post-office box
// or mailbox folder, and the three questions other operations ask of it.
// A missing or short file gives the defaults; only exhausted memory gives no
// record.
#include <cstdio>
#include <cstring>

#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/config.h"

namespace rz {

namespace {

void ApplyBounds(LocalConfig* r) {
    if ((GetU16(r->bytes, lek::Word44) & 0x7FFF) > 9999) PutU16(r->bytes, lek::Word44, 10);
    if (GetU16(r->bytes, lek::Word94) > 2) PutU16(r->bytes, lek::Word94, 0);
}

LocalConfig* Defaults() {
    auto* r = static_cast<LocalConfig*>(TrackedMalloc(sizeof(LocalConfig)));
    if (r) DefaultLocalConfig(r);
    return r;
}

}  // namespace

void DefaultLocalConfig(LocalConfig* r) {
    std::memset(r->bytes, 0, sizeof r->bytes);
    PutU16(r->bytes, lek::Word0, 16);
    PutU16(r->bytes, lek::Word44, 10);
    PutU16(r->bytes, lek::Word46, 38);
    PutU16(r->bytes, lek::Word50, 15);
    r->bytes[lek::Byte239.offset] = 1;
    PutU16(r->bytes, lek::Word242, 4);
}

LocalConfig* GetLokalEMKonfig(int verbose, const char* folder) {
    char path[kPathSize * 2];
    std::snprintf(path, sizeof path, "%s%s", folder ? folder : "", kLocalConfigFile);
    if (!FileExists(path)) {
        DebugTrace(kTraceConfig, "No LEK.\n");
        return Defaults();
    }
    int h = TrackedOpen(path, plat::kRdOnly | plat::kBinary);
    if (h < 0) return Defaults();
    auto* r = static_cast<LocalConfig*>(TrackedMalloc(sizeof(LocalConfig)));
    if (!r) {
        TrackedClose(h);
        return nullptr;
    }
    if (plat::Read(h, r->bytes, sizeof r->bytes) != static_cast<int>(sizeof r->bytes)) {
        if (verbose) DebugTrace(kTraceConfig, "GetLokalEMKonfig: chyba pri cteni souboru %s\n", path);
        TrackedFree(r);
        r = Defaults();
    }
    TrackedClose(h);
    if (r) ApplyBounds(r);
    return r;
}

char* BoxFolder(char* dst, const char* name) {
    const char* base = IsMailboxName(name) ? MailBoxFolder() : PostOfficeFolder();
    std::snprintf(dst, kPathSize, "%s%s%c", base, name, '/');
    return dst;
}

void MailboxInternetFlags(const char* name, int* pop3Allowed, int* localInternetName) {
    char folder[kPathSize];
    BoxFolder(folder, name);
    DebugTrace(kTraceFiles, "    *Lek from %s\n", folder);
    if (IsMailboxName(name)) {
        char path[kPathSize * 2];
        std::snprintf(path, sizeof path, "%s%s", folder, kLocalConfigFile);
        if (!FileExists(path)) {
            *pop3Allowed = 1;
            *localInternetName = 1;
            DebugTrace(kTraceFiles, "    *Lek o.k. POP3VyberPovolen=%d, LokalInetName=%d\n", 1, 1);
            return;
        }
    }
    LocalConfig* r = GetLokalEMKonfig(0, folder);
    if (!r) {
        *pop3Allowed = 0;
        *localInternetName = 0;
        return;
    }
    uint8_t flags = r->bytes[lek::InternetFlags.offset];
    *pop3Allowed = (flags & lek::kPop3Allowed) ? 1 : 0;
    *localInternetName = (flags & lek::kLocalInternetName) ? 1 : 0;
    TrackedFree(r);
    DebugTrace(kTraceFiles, "    *Lek o.k. POP3VyberPovolen=%d, LokalInetName=%d\n", *pop3Allowed,
               *localInternetName);
}

namespace {

// The byte at 248 of the box's kelt.lek (after the trace of its folder);
// false when no record can be had.
bool BoxFlagsOf(const char* name, uint8_t* flags) {
    char folder[kPathSize];
    BoxFolder(folder, name);
    DebugTrace(kTraceFiles, "    *Lek from %s\n", folder);
    LocalConfig* r = GetLokalEMKonfig(0, folder);
    if (!r) return false;
    *flags = r->bytes[lek::BoxFlags.offset];
    TrackedFree(r);
    return true;
}

}  // namespace

int ArchivingAllowed(const char* name) {
    uint8_t flags;
    if (!BoxFlagsOf(name, &flags)) return 1;
    int allowed = (flags & lek::kArchivingOff) ? 0 : 1;
    DebugTrace(kTraceFiles, "    *Lek o.k. Archivace povolena=%d\n", allowed);
    return allowed;
}

int KeepTnef(const char* name) {
    uint8_t flags;
    if (!BoxFlagsOf(name, &flags)) return 0;
    int keep = flags & lek::kKeepTnef;
    DebugTrace(kTraceFiles, "    *Lek o.k. TNEF ponechat=%d\n", keep);
    return keep;
}

}  // namespace rz
