// config.cpp - loading kelt.emi / kelt.emy into PostOfficeConfig, resolving
// the post office's folders and the record's field accessors.
//
// A file that cannot be opened gives -2, one that is short or fails a check
// -3 (the stand-by copy kelt.emy is then tried); a malformed setting of the
// built-in values also gives -3.  The record is returned only when loaded.
#include "store/config.h"

#include <cstdio>
#include <cstring>

#include "common/call_state.h"
#include "common/cp1250.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "store/builtin_keys.h"
#include "store/config_writer.h"
#include "store/profile_string.h"

namespace rz {


namespace {

constexpr int kDerivedFlagCount = 7;

// A read error and a short read both count as failure, so callers need only one test.
bool ReadExactly(int h, void* buf, unsigned n) { return plat::Read(h, buf, n) == static_cast<int>(n); }

// The index found is the kind number, so the table's order has to match the kKind constants. All
// three bytes count, including the blank: "RM " gives 3 and "RMV" gives 4.
int KindFromCode(const uint8_t* code) {
    for (int k = 0; k < 5; ++k)
        if (std::memcmp(code, emi::kKindCodes[k], 3) == 0) return k;
    return -1;
}

// folder + name, with a separator between them when folder has none at its
// end.
void ConfigPath(const char* folder, const char* name, char (&path)[kPathSize * 2]) {
    std::snprintf(path, sizeof path, "%s", folder);
    size_t len = std::strlen(path);
    if (len && path[len - 1] != '/' && path[len - 1] != '\\' && len + 1 < sizeof path) {
        path[len] = '/';
        path[len + 1] = 0;
    }
    std::strncat(path, name, sizeof path - std::strlen(path) - 1);
}

// The head (signature, version, post office kind, the file's own length),
// the key block (unscrambled into keyBlock) and the record (unscrambled into
// image).  kConfigLoaded or kConfigDamaged.
ConfigLoadResult ReadHeadAndRecord(int h, const BuiltInKeys& keys, uint8_t* image, int* kind,
                                   uint8_t (&keyBlock)[emi::kKeyBlockSize]) {
    uint8_t head[emi::kHeadSize];
    if (!ReadExactly(h, head, sizeof head)) return kConfigDamaged;
    if (std::memcmp(head + emi::kSignature, emi::kSignatureText, 8) != 0 ||
        std::memcmp(head + emi::kVersion, emi::kVersionText, 4) != 0)
        return kConfigDamaged;
    *kind = KindFromCode(head + emi::kKindCode);
    if (*kind < 0) return kConfigDamaged;
    uint8_t lengthBytes[4];
    if (!ReadExactly(h, lengthBytes, 4)) return kConfigDamaged;
    long real = plat::Length(h);
    if (real < 0 || GetU32(lengthBytes) != static_cast<uint32_t>(real)) return kConfigDamaged;
    uint8_t unused[emi::kUnusedSize];
    if (!ReadExactly(h, unused, sizeof unused)) return kConfigDamaged;
    if (!ReadExactly(h, keyBlock, sizeof keyBlock)) return kConfigDamaged;
    for (size_t i = 0; i < sizeof keyBlock; ++i) keyBlock[i] ^= keys.configScramble[i];
    if (!ReadExactly(h, image, emi::kRecordSize)) return kConfigDamaged;
    for (size_t i = 0; i < emi::kRecordSize; ++i) image[i] ^= keyBlock[i % 16];
    return kConfigLoaded;
}

// The table that follows the record of a post office that is not remote:
// a u16 count and that many entries, read and unscrambled (nothing in this
// system uses them).  kConfigLoaded, kConfigNoMemory or kConfigDamaged.
ConfigLoadResult ReadKindTable(int h, const uint8_t (&keyBlock)[emi::kKeyBlockSize]) {
    uint8_t countBytes[2];
    if (!ReadExactly(h, countBytes, 2)) return kConfigDamaged;
    unsigned n = GetU16(countBytes);
    if (n == 0) return kConfigLoaded;
    unsigned size = n * emi::kTableEntrySize;
    TrackedMemory memory(size);
    auto* table = memory.get<uint8_t>();
    if (!table) return kConfigNoMemory;
    bool ok = ReadExactly(h, table, size);
    if (ok)
        for (unsigned i = 0; i < size; ++i) table[i] ^= keyBlock[i % 16];
    return ok ? kConfigLoaded : kConfigDamaged;
}

// The record's keys and secrets as the store uses them: the store key and
// a remote post office's secret unscrambled, the full store key (8 bytes,
// or 16 with its extension) built; two option words bounded.
void UnscrambleRecordKeys(uint8_t* image, const BuiltInKeys& keys, int kind) {
    uint8_t* storeKey = image + poc::StoreKey.offset;
    UnscrambleStoreKeyChars(storeKey + 1);
    storeKey[0] = 8;

    if (kind == kKindRm || kind == kKindRmv) {
        UnscrambleText(image + poc::RemoteSecret.offset);
        if (GetU16(image, poc::OptionWord13772) > 1) PutU16(image, poc::OptionWord13772, 0);
    }
    if (GetU16(image, poc::OptionWord13774) > 1) PutU16(image, poc::OptionWord13774, 0);

    uint8_t* full = image + poc::FullStoreKey.offset;
    bool extended = image[poc::StoreKeyExtended.offset] != 0;
    full[0] = extended ? 16 : 8;
    std::memcpy(full + 1, storeKey + 1, 8);
    if (extended)
        for (int j = 0; j < 8; ++j)
            full[9 + j] = image[poc::StoreKeyExtension.offset + j] ^ keys.storeKeyY[j];
}

// One attempt at one file; a ConfigLoadResult.
ConfigLoadResult LoadOne(PostOfficeConfig* config, const char* folder, const char* name) {
    char path[kPathSize * 2];
    ConfigPath(folder, name, path);
    TrackedFile file(path, plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return kConfigMissing;
    int h = file.get();

    const BuiltInKeys& keys = ActiveBuiltInKeys();
    uint8_t* image = config->bytes;
    auto fail = [&](ConfigLoadResult code) {
        file.Close();
        std::memset(image, 0, emi::kRecordSize);
        return code;
    };

    int kind = -1;
    uint8_t keyBlock[emi::kKeyBlockSize];
    ConfigLoadResult read = ReadHeadAndRecord(h, keys, image, &kind, keyBlock);
    if (read != kConfigLoaded) return fail(read);
    image[poc::PostOfficeKind.offset] = static_cast<uint8_t>(kind);
    if (CallContext* call = CurrentCall()) call->postOfficeKind = static_cast<uint16_t>(kind);
    if (kind != kKindRm && kind != kKindRmv) {
        ConfigLoadResult table = ReadKindTable(h, keyBlock);
        if (table != kConfigLoaded) return fail(table);
    }
    UnscrambleRecordKeys(image, keys, kind);

    file.Close();
    PutU16(image, poc::StoreCipherKind, static_cast<uint16_t>(GetU16(image, poc::StoreCipherKind) + 1));
    if (image[poc::Flag13761.offset] == 0) image[poc::Flag13761.offset] = 1;
    uint16_t w = GetU16(image, poc::OptionWord13776);
    if (w > 1) PutU16(image, poc::OptionWord13776, 0);
    return kConfigLoaded;
}

// Works on the stored folders, whose first byte is a Pascal length, so a nonzero byte means the
// folder is set. Paths from the ini file play no part. With a server folder and GatewayFlags 5
// (bits 0 and 2), flags 4, 5 and 6 become 1, and flag 3 follows only if the MHS condition holds
// too.
void ComputeDerived(uint8_t* image) {
    PutU32(image, poc::DerivedWord, GetU16(image, poc::OptionWord1221) == 1 ? 0x207C : 0);
    uint8_t* flags = image + poc::DerivedFlags.offset;
    bool archive = image[poc::StoredArchiveFolder.offset] != 0;
    bool mailbox = image[poc::StoredMailBoxFolder.offset] != 0;
    bool server = image[poc::StoredMailServerFolder.offset] != 0;
    bool mhs = image[poc::Byte1118.offset] != 0 || image[poc::StoredMHSFolder.offset] != 0;
    uint16_t gw = GetU16(image, poc::GatewayFlags);
    flags[0] = archive ? 1 : 0;
    // Without an archive folder the ten settings are cleared, so ArchiveSetting then returns 0 for
    // every index.
    if (!archive) std::memset(image + poc::ArchiveSettings.offset, 0, poc::ArchiveSettings.width);
    flags[1] = mailbox ? 1 : 0;
    flags[2] = 0;
    flags[3] = (mhs && (gw & 1) && server) ? 1 : 0;
    flags[4] = ((gw & 1) && server) ? 1 : 0;
    flags[5] = flags[4];
    flags[6] = (((gw & 4) || image[poc::Flag13763.offset] != 0) && server) ? 1 : 0;
    if (GetU16(image, poc::OptionWord10214) > 3) PutU16(image, poc::OptionWord10214, 0);
}

// One row per folder: first is looked up before second, and fallback names the stored field used
// when neither gives a value.
struct WinPathKeys {
    const char* first;
    const char* second;
    Field fallback;   // width 0: none
    const char* traceName;
};
// The row index is also cast to WinPath, so the rows must stay in the order of that enum.
constexpr WinPathKeys kWinPathKeys[kWinPathCount] = {
    {"PostOfficeFolder", "PostovniAdresar", poc::StoredPostOfficeFolder, "PostovniAdresar"},
    {"MailBoxFolder", "AdresarSeSchrankami", poc::StoredMailBoxFolder, "AdresarSeSchrankami"},
    {"ArchiveFolder", "AdresarSArchivem", poc::StoredArchiveFolder, "AdresarSArchivem"},
    {"MailServerFolder", "AdresarSGate", poc::StoredMailServerFolder, "AdresarSGate"},
    {"X400InFolder", "AdresarX400In", poc::StoredX400InFolder, "AdresarX400In"},
    {"X400OutFolder", "AdresarX400Out", poc::StoredX400OutFolder, "AdresarX400Out"},
    {"MHSFolder", "AdresarSMHS", poc::StoredMHSFolder, "AdresarSMHS"},
    {"TeletextFolder", "AdresarSTeletext", poc::StoredTeletextFolder, "AdresarSTeletext"},
    {"InternetExchangeFolder", "InternetExchangeAdresar", {0, 0}, "InternetExchangeAdresar"},
};

}  // namespace

// Undoes the rounds of ScrambleText from the widest block down to 2, with the three steps of each
// round reversed. For two characters 06 40 (hex), the chain gives 46 40, the swap 40 46 and the
// position step 41 44.
void UnscrambleText(uint8_t* s) {
    unsigned n = s[0];
    if (n < 2) return;
    uint8_t* c = s;   // c[1..n]
    for (unsigned w = n; w >= 2; --w) {
        // Runs downwards because each character needs its right neighbour already restored; the
        // last character is not changed by this step.
        for (unsigned i = n - 1; i >= 1; --i) c[i] ^= c[i + 1];
        // Swaps the ends of each complete block of w characters. With n = 5 and w = 2 the pairs
        // 1-2 and 3-4 are swapped and character 5 stays.
        for (unsigned b = 1; b + w - 1 <= n; b += w) {
            uint8_t t = c[b];
            c[b] = c[b + w - 1];
            c[b + w - 1] = t;
        }
        for (unsigned i = 1; i <= n; ++i) c[i] ^= static_cast<uint8_t>(i);
    }
}

void ScrambleText(uint8_t* s) {
    unsigned n = s[0];
    if (n < 2) return;
    uint8_t* c = s;
    for (unsigned w = 2; w <= n; ++w) {
        for (unsigned i = 1; i <= n; ++i) c[i] ^= static_cast<uint8_t>(i);
        for (unsigned b = 1; b + w - 1 <= n; b += w) {
            uint8_t t = c[b];
            c[b] = c[b + w - 1];
            c[b + w - 1] = t;
        }
        // Runs upwards so that each character is combined with a neighbour not yet changed in this
        // pass, which is what the downward loop in UnscrambleText relies on.
        for (unsigned i = 1; i <= n - 1; ++i) c[i] ^= c[i + 1];
    }
}

void UnscrambleStoreKeyChars(uint8_t* c) {
    const BuiltInKeys& keys = ActiveBuiltInKeys();
    // The permutation may read a position already overwritten, so the intermediate characters need
    // their own buffer.
    uint8_t t[8];
    for (int k = 0; k < 8; ++k) t[k] = c[k] ^ keys.storeKeyX[k];
    // Table P counts from 1: an entry of 3 takes the character from t[2].
    for (int j = 0; j < 8; ++j) c[j] = t[keys.storeKeyP[j] - 1] ^ keys.storeKeyY[j];
}

void ScrambleStoreKeyChars(uint8_t* c) {
    const BuiltInKeys& keys = ActiveBuiltInKeys();
    uint8_t t[8];
    // Writes to the position that the unscrambling reads from. This fills all of t only if P holds
    // each of 1 to 8 once.
    for (int j = 0; j < 8; ++j) t[keys.storeKeyP[j] - 1] = c[j] ^ keys.storeKeyY[j];
    for (int k = 0; k < 8; ++k) c[k] = t[k] ^ keys.storeKeyX[k];
}

ConfigLoadResult LoadPostOfficeConfig(PostOfficeConfig** out, const char* folder) {
    *out = nullptr;
    const char* where = (folder && *folder) ? folder : RootFolder();
    if (LoadBuiltInKeys(where) != kBuiltInKeysLoaded) return kConfigDamaged;
    TrackedMemory memory(sizeof(PostOfficeConfig));
    auto* config = memory.get<PostOfficeConfig>();
    if (!config) return kConfigNoMemory;
    std::memset(config, 0, sizeof *config);
    std::memset(config->bytes + poc::DerivedFlags.offset, 1, kDerivedFlagCount);
    ConfigLoadResult rc = LoadOne(config, where, "kelt.emi");
    if (rc != kConfigLoaded) rc = LoadOne(config, where, "kelt.emy");
    if (rc != kConfigLoaded) return rc;
    ComputeDerived(config->bytes);
    *out = static_cast<PostOfficeConfig*>(memory.Release());
    return kConfigLoaded;
}

int LoadWinPaths(PostOfficeConfig* config, const char* systemFolder) {
    char ini[kPathSize * 2];
    // The folder is joined without adding a separator, so it must end with one; null gives the
    // bare file name.
    std::snprintf(ini, sizeof ini, "%s%s", systemFolder ? systemFolder : "", "msvex.ini");
    DebugTrace(kTraceConfig, "%s '%s':\n", CZ("Čtení konfigurace z"), ini);
    bool remote = IsRemoteKind(config);
    for (int i = 0; i < kWinPathCount; ++i) {
        const WinPathKeys& k = kWinPathKeys[i];
        char value[kPathSize] = {0};
        // Remote kinds skip the ini file and use the stored folders only.
        if (!remote) {
            GetProfileString("winpaths", k.first, "", value, kPathSize, ini);
            if (!value[0]) GetProfileString("winpaths", k.second, "", value, kPathSize, ini);
        }
        if (!value[0] && k.fallback.width) GetPascalField(value, config->bytes, k.fallback);
        char* dst = WinPathBuffer(static_cast<WinPath>(i), config);
        // The first four folders are normalised even when no value was found; the other five then
        // stay empty, which marks them as not set.
        if (i < 4 || value[0]) {
            char full[kPathSize] = {0};
            NormalisedFolder(full, value);
            std::snprintf(dst, poc::kFolderPathSize, "%s", full);
        } else {
            dst[0] = 0;
        }
    }
    for (int i = 0; i < kWinPathCount; ++i)
        DebugTrace(kTraceConfig, "%s: '%s'\n", kWinPathKeys[i].traceName,
                   WinPathFolder(static_cast<WinPath>(i), config));
    DebugTrace(kTraceConfig, "-------------------------\n");
    return 1;
}

const char* WinPathFolder(WinPath which, const PostOfficeConfig* config) {
    if (!config) return "";
    // The nine slots fill the end of the record exactly: MailServer (3) starts at 13947 + 3 * 260
    // = 14727, and the last slot ends at 16287.
    return reinterpret_cast<const char*>(config->bytes + poc::kFolderPaths +
                                         static_cast<size_t>(which) * poc::kFolderPathSize);
}

// Unlike WinPathFolder this does not test for null, so the caller must pass a record.
char* WinPathBuffer(WinPath which, PostOfficeConfig* config) {
    return reinterpret_cast<char*>(config->bytes + poc::kFolderPaths + static_cast<size_t>(which) * poc::kFolderPathSize);
}

const uint8_t* PostOfficeNamePascal(const PostOfficeConfig* c) {
    static const uint8_t kEmpty[1] = {0};
    return c ? c->bytes + poc::PostOfficeName.offset : kEmpty;
}
char* PostOfficeNameText(char* dst, const PostOfficeConfig* c) {
    if (!c) {
        dst[0] = 0;
        return dst;
    }
    return GetPascalField(dst, c->bytes, poc::PostOfficeName);
}
const uint8_t* StoreKeyPascal(const PostOfficeConfig* c) {
    static const uint8_t kEmpty[17] = {0};
    return c ? c->bytes + poc::StoreKey.offset : kEmpty;
}
const uint8_t* FullStoreKeyPascal(const PostOfficeConfig* c) {
    static const uint8_t kEmpty[17] = {0};
    return c ? c->bytes + poc::FullStoreKey.offset : kEmpty;
}
uint16_t ShortNameOptions(const PostOfficeConfig* c) { return c ? GetU16(c->bytes, poc::ShortNameOptions) : 0; }
uint16_t ArchiveSetting(int index, const PostOfficeConfig* c) {
    if (!c || index < 0 || index > 9) return 0;
    return GetU16(c->bytes + poc::ArchiveSettings.offset + 2 * index);
}
uint16_t StoreCipherKind(const PostOfficeConfig* c) { return c ? GetU16(c->bytes, poc::StoreCipherKind) : 0; }
// A null record gives 0, the same number as kKindNet, and so IsRemoteKind is false for it.
int PostOfficeKind(const PostOfficeConfig* c) { return c ? c->bytes[poc::PostOfficeKind.offset] : 0; }
bool IsRemoteKind(const PostOfficeConfig* c) {
    int k = PostOfficeKind(c);
    return k == kKindRm || k == kKindRmv;
}

}  // namespace rz
