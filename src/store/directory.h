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

// 0 found (list created, lower-case keys), 1 kelt.xii or kelt.xia missing,
// 2 empty name or no user, 3 a file cannot be opened or is damaged, -1 no
// memory.  folder is the SystemFolder.
int GetUsersFromInternetAddressX(PtrList** list, const char* internetName, const char* folder,
                                 const PostOfficeConfig* config);
// 0 exists, -1 does not (or its list is missing), -2 its list is damaged.
// key (NUL-terminated, at most 8 characters) is turned to upper case in place.
int CheckUserExists(char* key, const char* folder, const PostOfficeConfig* config);
// 0 found, 1 not found, -1 kelt.usr missing, -2 cannot be opened or partial record.
int FindUserNumber(uint32_t number, const char* folder);
// 0 found, -1 not found or cannot be opened, -2 wrong header or short read.
int FindBoxName(const char* name, const char* listPath);
// 0 with a record (TrackedMalloc'd, 138 bytes, its names cut to the first);
// 1 a file missing or not openable, 2 key not in the index, 3 record short,
// 4 index damaged, -1 no memory.
int GetDirectoryRecord(uint8_t** record, const char* key, const char* folder);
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
