// find.h - directory search by wildcard mask ("folder/*.x", "split.*").
//
// The mask's folder part is resolved ignoring case; its last component is
// matched with '*' and '?' ignoring ASCII case.  "." and ".." are never
// returned.  Entries come in the order the folder lists them.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace plat {

constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrFolder = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

struct FindData {
    uint32_t attributes = 0;
    time_t created = 0;
    time_t accessed = 0;
    time_t modified = 0;
    uint64_t size = 0;
    char name[261] = {0};
};

// Returns a search handle (>= 0) and the first match, or -1 when nothing matches.
intptr_t FindFirst(const char* mask, FindData* data);
// 0 and the next match, or -1 at the end.
int FindNext(intptr_t handle, FindData* data);
int FindClose(intptr_t handle);

// One pass over a folder's entries by name only, for a caller that sorts a
// large folder's names itself.  folder is resolved ignoring case like a
// mask's folder part; "." and ".." and names too long for FindData are
// passed over.  wanted (null: every name) says which names the caller
// needs; only those are handed to visit, with whether the entry is a
// folder - told by the folder listing itself, so no entry's status is read
// unless the file system leaves the kind unsaid.  An entry gone by then is
// passed over.  0, or -1 when the folder cannot be opened.
int ListFolderNames(const char* folder, const std::function<bool(const char* name)>& wanted,
                    const std::function<void(const char* name, bool isFolder)>& visit);

}  // namespace plat
