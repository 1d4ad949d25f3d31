// local_config.cpp - kelt.lek, the local configuration of a post-office box
// or mailbox folder, and the three questions other operations ask of it.
// A missing or short file gives the defaults; only exhausted memory gives no
// record.
//
// Delivering one message asks a box's kelt.lek several questions, so the
// last records read in a call are kept with the file's status and given
// again while one status of the file shows it unchanged (file_version.h);
// the administrator may change the file at any time, and the next question
// after the change reads it again.  Outside a call nothing is kept.
#include <cstdio>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/config.h"
#include "store/file_version.h"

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

// One record read, by path.
struct CachedLek {
    bool used = false;
    bool whole = false;                   // the file held a whole record (else: defaults)
    char path[kPathSize * 2] = {};
    plat::FileStatus version{};           // of the file whose bytes are below
    uint8_t bytes[kLocalConfigSize] = {}; // with the bounds applied
};
// The records a call read last (its slot).
constexpr int kCachedLeks = 8;
struct CachedLeks {
    CachedLek entries[kCachedLeks];
    int next = 0;
};

CachedLek* FindCached(const char* path) {
    CachedLeks* cache = CallSlot<CachedLeks>();
    if (cache == nullptr) return nullptr;
    for (CachedLek& c : cache->entries)
        if (c.used && std::strcmp(c.path, path) == 0) return &c;
    return nullptr;
}

void Remember(const char* path, const plat::FileStatus& version, bool whole, const uint8_t* bytes) {
    CachedLeks* cache = CallSlot<CachedLeks>();
    if (cache == nullptr || std::strlen(path) >= sizeof cache->entries[0].path) return;
    CachedLek* c = FindCached(path);
    if (!c) {
        c = &cache->entries[cache->next];
        cache->next = (cache->next + 1) % kCachedLeks;
    }
    c->used = true;
    c->whole = whole;
    std::snprintf(c->path, sizeof c->path, "%s", path);
    c->version = version;
    if (whole) std::memcpy(c->bytes, bytes, kLocalConfigSize);
}

void Forget(const char* path) {
    if (CachedLek* c = FindCached(path)) c->used = false;
}

// The record of the kelt.lek of folder; *missing (when not null) tells that
// there is no such file.  The defaults for a missing or short file (traced
// as GetLokalEMKonfig always did), null only when memory is exhausted.
LocalConfig* LoadLocalConfig(int verbose, const char* folder, bool traceMissing, bool* missing) {
    char path[kPathSize * 2];
    std::snprintf(path, sizeof path, "%s%s", folder ? folder : "", kLocalConfigFile);
    if (missing) *missing = false;
    // One status answers whether the file is there and whether a copy read
    // before still holds.
    plat::FileStatus now;
    if (plat::Status(path, &now) != 0 || now.isFolder) {
        if (missing) *missing = true;
        if (traceMissing) DebugTrace(kTraceConfig, "No LEK.\n");
        Forget(path);
        return Defaults();
    }
    CachedLek* c = FindCached(path);
    if (c && SameFileVersion(c->version, now)) {
        if (!c->whole) {
            if (verbose) DebugTrace(kTraceConfig, "GetLokalEMKonfig: chyba pri cteni souboru %s\n", path);
            return Defaults();
        }
        auto* r = static_cast<LocalConfig*>(TrackedMalloc(sizeof(LocalConfig)));
        if (r) std::memcpy(r->bytes, c->bytes, kLocalConfigSize);
        return r;
    }
    TrackedFile file(path, plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return Defaults();
    TrackedMemory place(sizeof(LocalConfig));
    auto* r = place.get<LocalConfig>();
    if (!r) return nullptr;
    // The status of what is read, taken before reading: a change while or
    // after reading shows in the next status.  A file that was too fresh a
    // moment ago is not cached, and needs no second status.
    plat::FileStatus version;
    bool known = SettledVersion(now) && plat::StatusOfHandle(file.get(), &version) == 0;
    bool whole = plat::Read(file.get(), r->bytes, sizeof r->bytes) == static_cast<int>(sizeof r->bytes);
    file.Close();
    if (whole) ApplyBounds(r);
    if (known && SettledVersion(version)) {
        Remember(path, version, whole, r->bytes);
    } else {
        Forget(path);
    }
    if (!whole) {
        if (verbose) DebugTrace(kTraceConfig, "GetLokalEMKonfig: chyba pri cteni souboru %s\n", path);
        place.Reset();
        return Defaults();
    }
    return static_cast<LocalConfig*>(place.Release());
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
    return LoadLocalConfig(verbose, folder, true, nullptr);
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
    // A mailbox without kelt.lek may use POP3 and its local Internet name.
    bool mailbox = IsMailboxName(name);
    bool missing = false;
    TrackedMemory held;
    held.Reset(LoadLocalConfig(0, folder, !mailbox, &missing));
    auto* r = held.get<LocalConfig>();
    if (mailbox && missing) {
        held.Reset();
        *pop3Allowed = 1;
        *localInternetName = 1;
        DebugTrace(kTraceFiles, "    *Lek o.k. POP3VyberPovolen=%d, LokalInetName=%d\n", 1, 1);
        return;
    }
    if (!r) {
        *pop3Allowed = 0;
        *localInternetName = 0;
        return;
    }
    uint8_t flags = r->bytes[lek::InternetFlags.offset];
    *pop3Allowed = (flags & lek::kPop3Allowed) ? 1 : 0;
    *localInternetName = (flags & lek::kLocalInternetName) ? 1 : 0;
    held.Reset();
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
