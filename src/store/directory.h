// directory.h - local users and their Internet names.
//
// The SystemFolder holds the directory (kelt.xii index, kelt.xia records)
// and the user lists kelt.usr (NET post offices: 256-byte records with the
// user number scrambled), kelt.ses (mailboxes) and kelt.acc (other boxes).
// Readers only; the writers below serve the administration tool and tests
// and share the same layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ptr_list.h"
#include "store/config.h"
#include "store/record_layout.h"

namespace rz {

inline constexpr char kDirectoryIndexFile[] = "kelt.xii";
inline constexpr char kDirectoryDataFile[] = "kelt.xia";
inline constexpr char kUserListFile[] = "kelt.usr";
inline constexpr char kMailboxListFile[] = "kelt.ses";
inline constexpr char kBoxListFile[] = "kelt.acc";

namespace xii {
constexpr size_t kHeaderSize = 28;
constexpr Field Count{26, 2};
constexpr size_t kEntrySize = 13;
constexpr Field EntryKey{0, 9};      // Pascal user key
constexpr Field EntryOffset{9, 4};   // offset into kelt.xia
}  // namespace xii
namespace xia {
constexpr size_t kRecordSize = 138;
constexpr Field Names{9, 129};       // Pascal: names separated by blanks or commas
}  // namespace xia
namespace usr {
constexpr size_t kRecordSize = 256;
constexpr Field Name{0, 49};         // Pascal, scrambled
constexpr Field Number{49, 9};       // Pascal of 8 hex digits, scrambled
}  // namespace usr
namespace boxlist {
constexpr size_t kHeaderSize = 122;
constexpr Field Version{0, 1};       // 1
constexpr Field VersionText{2, 4};   // "2.00"
constexpr Field Text{7, 15};         // first byte '('
constexpr Field Count{120, 2};
constexpr size_t kRecordSize = 72;
constexpr Field BoxName{31, 9};      // Pascal
}  // namespace boxlist

constexpr size_t kDirectoryRecordSize = xia::kRecordSize;

// Results of GetUsersFromInternetAddressX.
enum UsersResult : int {
    kUsersFound = 0,
    kUsersNoDirectory = 1,  // kelt.xii or kelt.xia missing
    kUsersNone = 2,         // an empty name, or no user has it
    kUsersDamaged = 3,      // a file cannot be opened or is damaged
    kUsersNoMemory = -1,
};
// kUsersFound with a list created (lower-case keys), else a UsersResult
// without a list.  folder is the SystemFolder.
UsersResult GetUsersFromInternetAddressX(PtrList** list, const char* internetName, const char* folder,
                                         const PostOfficeConfig* config);

// Results of CheckUserExists and FindBoxName.
enum UserExistsResult : int {
    kUserExists = 0,
    kUserMissing = -1,      // no such user, or the list is missing or cannot be opened
    kUserListDamaged = -2,  // a wrong header, a short read or a partial record
};
// kUserExists, kUserMissing or kUserListDamaged.  key (NUL-terminated, at
// most 8 characters) is turned to upper case in place.
UserExistsResult CheckUserExists(char* key, const char* folder, const PostOfficeConfig* config);

// Results of FindUserNumber.
enum UserNumberResult : int {
    kUserNumberFound = 0,
    kUserNumberNotFound = 1,
    kUserNumberNoList = -1,   // kelt.usr missing
    kUserNumberDamaged = -2,  // kelt.usr cannot be opened, or a partial record
};
UserNumberResult FindUserNumber(uint32_t number, const char* folder);
// kUserExists, kUserMissing (not found, or the list cannot be opened) or
// kUserListDamaged (a wrong header or a short read).
UserExistsResult FindBoxName(const char* name, const char* listPath);

// Results of GetDirectoryRecord.
enum DirectoryRecordResult : int {
    kDirectoryRecordFound = 0,
    kDirectoryNoFile = 1,          // kelt.xii or kelt.xia missing or not openable
    kDirectoryNoKey = 2,           // the key is not in the index
    kDirectoryRecordShort = 3,
    kDirectoryIndexDamaged = 4,
    kDirectoryNoMemory = -1,
};
// kDirectoryRecordFound with a record (TrackedMalloc'd, 138 bytes, its
// names cut to the first), else a DirectoryRecordResult without one.
DirectoryRecordResult GetDirectoryRecord(uint8_t** record, const char* key, const char* folder);
// The user's Internet address ("" when unknown); a name without '@' gets
// '@' and the Internet domain.  Reads RootFolder's directory.  dst holds 260.
char* GetInternetNameOfUser(char* dst, const char* key);

// --- Writers (administration tool, tests).  0 or -1.
struct DirectoryEntry {
    std::string key;     // user key, at most 8 characters
    std::string names;   // Internet names separated by blanks or commas
};
int WriteDirectory(const char* folder, const std::vector<DirectoryEntry>& entries);
int ReadDirectory(const char* folder, std::vector<DirectoryEntry>* entries);
struct UserRecord {
    std::string name;    // at most 48 characters
    uint32_t number = 0;
};
int WriteUserList(const char* path, const std::vector<UserRecord>& users);
int ReadUserList(const char* path, std::vector<UserRecord>* users);
int WriteBoxList(const char* path, const std::vector<std::string>& names);
int ReadBoxList(const char* path, std::vector<std::string>* names);

}  // namespace rz
