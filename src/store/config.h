// config.h - the post office's configuration: kelt.emi (kelt.emy as its
// stand-by copy) loaded into PostOfficeConfig, the folders of "msvex.ini",
// the Internet configuration kelt.int and the per-box kelt.lek.
//
// Loaders return a code and, on success, a record taken with TrackedMalloc
// that the caller frees with TrackedFree; on failure the out pointer is null.
// Folders are kept with '/' as the separator and a trailing '/'.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/call_state.h"
#include "store/record_layout.h"

namespace rz {

constexpr size_t kPostOfficeConfigSize = 16287;

// The loaded record: the unscrambled image of kelt.emi, the derived values
// and the nine folder paths, addressed by their offsets.
struct PostOfficeConfig {
    uint8_t bytes[kPostOfficeConfigSize];
};

// The configuration of the running call is CallConfig() (call_state.h):
// null between calls.
// The kind of the configuration the running call loaded last (0 NET .. 4
// RMV; 0 between calls).
inline uint16_t LoadedPostOfficeKind() { return CurrentCall() != nullptr ? CurrentCall()->postOfficeKind : 0; }

// --- kelt.emi file layout.
namespace emi {
constexpr size_t kSignatureLength = 0;   // 1 byte, 12, not checked
constexpr size_t kSignature = 1;         // "KELT.EMI"
constexpr size_t kVersion = 9;           // "2.00"
constexpr size_t kKindCode = 13;         // "NET", "LAN", "SM ", "RM ", "RMV"
constexpr size_t kHeadSize = 16;
constexpr size_t kTotalLength = 16;      // u32: the file's length
constexpr size_t kUnused = 20;           // 32 bytes
constexpr size_t kUnusedSize = 32;
constexpr size_t kKeyBlock = 52;         // 16 bytes
constexpr size_t kKeyBlockSize = 16;
constexpr size_t kRecord = 68;
constexpr size_t kRecordSize = 13887;
constexpr size_t kTableCount = 13955;    // u16, kinds other than RM and RMV
constexpr size_t kTable = 13957;         // 6 bytes per entry
constexpr size_t kTableEntrySize = 6;
inline constexpr char kSignatureText[] = "KELT.EMI";
inline constexpr char kVersionText[] = "2.00";
inline constexpr char kKindCodes[5][4] = {"NET", "LAN", "SM ", "RM ", "RMV"};
}  // namespace emi

// --- PostOfficeConfig fields (offsets into the record image and beyond).
namespace poc {
constexpr Field StoredPostOfficeFolder{0, 256};
constexpr Field StoredMailBoxFolder{256, 256};
constexpr Field StoredArchiveFolder{512, 256};
constexpr Field StoredMailServerFolder{768, 256};
constexpr Field PostOfficeName{1024, 9};
constexpr Field StoreKey{1033, 9};
constexpr Field ShortNameOptions{1042, 2};
constexpr Field ArchiveSettings{1044, 20};   // ten u16
constexpr Field Byte1118{1118, 1};
constexpr Field RemoteSecret{1190, 31};
constexpr Field OptionWord1221{1221, 2};
constexpr Field GatewayFlags{1335, 2};
constexpr Field GatewayRecords{1398, 7 * 956};
constexpr Field StoredX400InFolder{9446, 256};
constexpr Field StoredX400OutFolder{9702, 256};
constexpr Field StoredMHSFolder{9958, 256};
constexpr Field OptionWord10214{10214, 2};
constexpr Field StoreCipherKind{10225, 2};
constexpr Field StoredTeletextFolder{13385, 256};
constexpr Field StoreKeyExtended{13643, 1};
constexpr Field StoreKeyExtension{13644, 8};
constexpr Field FullStoreKey{13652, 17};
constexpr Field OptionWord13757{13757, 2};
constexpr Field Flag13761{13761, 1};
constexpr Field PostOfficeKind{13762, 1};
constexpr Field Flag13763{13763, 1};
constexpr Field OptionWord13772{13772, 2};
constexpr Field OptionWord13774{13774, 2};
constexpr Field OptionWord13776{13776, 2};
// Derived values, right after the image.
constexpr Field DerivedWord{13887, 4};
constexpr Field DerivedFlags{13891, 7};
// The nine folder paths, NUL-terminated, 260 bytes each.
constexpr size_t kFolderPaths = 13947;
constexpr size_t kFolderPathSize = 260;
}  // namespace poc

constexpr int kKindNet = 0, kKindLan = 1, kKindSm = 2, kKindRm = 3, kKindRmv = 4;

// The folders of the "winpaths" section, in their table order.
enum class WinPath {
    PostOffice = 0,
    MailBox,
    Archive,
    MailServer,
    X400In,
    X400Out,
    MHS,
    Teletext,
    InternetExchange,
};
constexpr int kWinPathCount = 9;

// Results of LoadPostOfficeConfig.
enum ConfigLoadResult : int {
    kConfigLoaded = 0,
    kConfigNoMemory = -1,
    kConfigMissing = -2,  // neither kelt.emi nor kelt.emy can be opened
    kConfigDamaged = -3,  // a short file or a failed check, or a malformed built-in values setting
};

// kConfigLoaded, kConfigNoMemory, kConfigMissing or kConfigDamaged.  folder
// "" (or null) means the SystemFolder (RootFolder of the call).  The caller
// frees the record with TrackedFree.
ConfigLoadResult LoadPostOfficeConfig(PostOfficeConfig** out, const char* folder);
// Fills the nine folder paths from "msvex.ini" or the stored fallbacks; 1.
int LoadWinPaths(PostOfficeConfig* config, const char* systemFolder);

// Folder paths of a loaded configuration (default: the call's); "" when there is
// no configuration.  They end with '/' (the first four always).
const char* WinPathFolder(WinPath which, const PostOfficeConfig* config = CallConfig());
char* WinPathBuffer(WinPath which, PostOfficeConfig* config);
inline const char* PostOfficeFolder(const PostOfficeConfig* c = CallConfig()) { return WinPathFolder(WinPath::PostOffice, c); }
inline const char* MailBoxFolder(const PostOfficeConfig* c = CallConfig()) { return WinPathFolder(WinPath::MailBox, c); }
inline const char* ArchiveFolder(const PostOfficeConfig* c = CallConfig()) { return WinPathFolder(WinPath::Archive, c); }
inline const char* MailServerFolder(const PostOfficeConfig* c = CallConfig()) { return WinPathFolder(WinPath::MailServer, c); }
inline const char* X400InFolder(const PostOfficeConfig* c = CallConfig()) { return WinPathFolder(WinPath::X400In, c); }
inline const char* X400OutFolder(const PostOfficeConfig* c = CallConfig()) { return WinPathFolder(WinPath::X400Out, c); }
inline const char* MHSFolder(const PostOfficeConfig* c = CallConfig()) { return WinPathFolder(WinPath::MHS, c); }
inline const char* TeletextFolder(const PostOfficeConfig* c = CallConfig()) { return WinPathFolder(WinPath::Teletext, c); }
inline const char* InternetExchangeFolder(const PostOfficeConfig* c = CallConfig()) { return WinPathFolder(WinPath::InternetExchange, c); }

// Record fields.  The Pascal ones point at the length byte inside the record.
const uint8_t* PostOfficeNamePascal(const PostOfficeConfig* c = CallConfig());
// PostOfficeName as a NUL-terminated text in dst (at least 9 bytes).
char* PostOfficeNameText(char* dst, const PostOfficeConfig* c = CallConfig());
const uint8_t* StoreKeyPascal(const PostOfficeConfig* c = CallConfig());      // 8 characters and what follows
const uint8_t* FullStoreKeyPascal(const PostOfficeConfig* c = CallConfig());  // 8 or 16 characters
uint16_t ShortNameOptions(const PostOfficeConfig* c = CallConfig());
uint16_t ArchiveSetting(int index, const PostOfficeConfig* c = CallConfig());  // 0..9
uint16_t StoreCipherKind(const PostOfficeConfig* c = CallConfig());  // the new-file cipher mode
int PostOfficeKind(const PostOfficeConfig* c = CallConfig());        // 0..4
bool IsRemoteKind(const PostOfficeConfig* c = CallConfig());         // RM or RMV

// UnscrambleText: the unkeyed text unscrambler of RemoteSecret and of the
// user list; changes a Pascal string of two or more characters in place.
// ScrambleText is its inverse (used by the writers of these files).
void UnscrambleText(uint8_t* pascal);
void ScrambleText(uint8_t* pascal);

// --- InternetConfig: kelt.int, 3005 bytes, a GatewayRecord first.
constexpr size_t kInternetConfigSize = 3005;
constexpr size_t kGatewayRecordSize = 956;
struct InternetConfig {
    uint8_t bytes[kInternetConfigSize];
};
namespace inet {
constexpr Field GatewayWord690{690, 2};
constexpr Field GatewayLong692{692, 4};
constexpr Field GatewayLong696{696, 4};
constexpr Field GatewayWord700{700, 2};
constexpr Field GatewayWord702{702, 2};
constexpr Field GatewayWord714{714, 2};
constexpr Field InternetDomain{956, 256};   // Pascal on disk, NUL-terminated once loaded
constexpr Field UucpNodeName{1468, 64};
constexpr Field LocalUucpHost{1532, 256};
}  // namespace inet

// The Internet configuration the running call has loaded, if any, is
// CallInternetConfig() (call_state.h); the call frees it on every way out.

// Results of LoadInternetConfig.
enum InternetConfigResult : int {
    kInternetConfigLoaded = 0,
    kInternetConfigUnreadable = 1,  // the file exists but cannot be opened or read whole
    kInternetConfigNoMemory = 2,
};

// kInternetConfigLoaded with a record (from SystemFolder + kelt.int, or the
// defaults when the file does not exist), kInternetConfigUnreadable or
// kInternetConfigNoMemory.  systemFolder null means RootFolder.
InternetConfigResult LoadInternetConfig(InternetConfig** out, const char* systemFolder = nullptr);
// The defaults of a missing kelt.int (the strings empty).
void DefaultInternetConfig(InternetConfig* record);
inline const char* InternetDomain(const InternetConfig* c) { return reinterpret_cast<const char*>(c->bytes + inet::InternetDomain.offset); }
inline const char* UucpNodeName(const InternetConfig* c) { return reinterpret_cast<const char*>(c->bytes + inet::UucpNodeName.offset); }
inline const char* LocalUucpHost(const InternetConfig* c) { return reinterpret_cast<const char*>(c->bytes + inet::LocalUucpHost.offset); }
inline uint32_t InternetGatewayLong692(const InternetConfig* c) { return GetU32(c->bytes, inet::GatewayLong692); }

// --- LocalConfig: kelt.lek in a box folder, 306 bytes.
constexpr size_t kLocalConfigSize = 306;
struct LocalConfig {
    uint8_t bytes[kLocalConfigSize];
};
namespace lek {
constexpr Field Word0{0, 2};
constexpr Field Word44{44, 2};
constexpr Field Word46{46, 2};
constexpr Field Word48{48, 2};
constexpr Field Word50{50, 2};
constexpr Field Word94{94, 2};
constexpr Field Word96{96, 2};
constexpr Field Byte239{239, 1};
constexpr Field Word240{240, 2};
constexpr Field Word242{242, 2};
constexpr Field InternetFlags{244, 1};   // bit 0 POP3 allowed, bit 1 local Internet name
constexpr Field BoxFlags{248, 1};        // bit 0 archiving off, bit 1 keep TNEF
constexpr uint8_t kPop3Allowed = 0x01;
constexpr uint8_t kLocalInternetName = 0x02;
constexpr uint8_t kArchivingOff = 0x01;
constexpr uint8_t kKeepTnef = 0x02;
}  // namespace lek
inline constexpr char kLocalConfigFile[] = "kelt.lek";

void DefaultLocalConfig(LocalConfig* record);
// folder + kelt.lek, or the defaults; null only when memory is exhausted.
// The caller frees it with TrackedFree.
LocalConfig* GetLokalEMKonfig(int verbose, const char* folder);

// MailBoxFolder + name + '/' for mailbox names, else PostOfficeFolder +
// name + '/'.  dst holds 260 bytes.
char* BoxFolder(char* dst, const char* name);

// Readers of a box's kelt.lek (traces at level 0x200).
void MailboxInternetFlags(const char* name, int* pop3Allowed, int* localInternetName);
int ArchivingAllowed(const char* name);
int KeepTnef(const char* name);

}  // namespace rz
