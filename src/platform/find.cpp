// find.cpp - directory search by wildcard mask.
//
// A mask is a folder part and a last component: "queue/*.x", "split.*",
// "box/abcd*.pmx", "/office/0000ABCD.*".  The folder part is resolved ignoring
// case; each entry's name is matched with MatchWildcard ('*', '?', ASCII case
// ignored).  A search is an open folder stream kept in a table of this
// process; its handle is the slot number (searches of several threads are
// served one at a time).  Entries whose status cannot be read (removed
// meanwhile) or whose name does not fit FindData are passed over.
// FindFirst returns -1 with errno ENOENT when nothing matches.
// ListFolderNames lists a folder once by name, taking each entry's kind from
// the listing (d_type) instead of a status look per entry.
#include "platform/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace plat {

namespace {

struct Search {
    DIR* dir = nullptr;
    std::string pattern;
};

// Built on first use and never destroyed, so that a search made while the
// library is unloaded at process exit (after static destruction) still works.
std::mutex searchMutex;
std::vector<std::unique_ptr<Search>>& Searches() {
    static auto* table = new std::vector<std::unique_ptr<Search>>;
    return *table;
}

intptr_t Store(std::unique_ptr<Search> search) {
    std::lock_guard<std::mutex> lock(searchMutex);
    auto& table = Searches();
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = std::move(search);
            return static_cast<intptr_t>(i);
        }
    }
    table.push_back(std::move(search));
    return static_cast<intptr_t>(table.size() - 1);
}

// The search in slot handle, or null; searchMutex must be held.
Search* Slot(intptr_t handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= Searches().size()) return nullptr;
    return Searches()[static_cast<size_t>(handle)].get();
}

// The next matching entry of search, or false at the end.
bool NextMatch(Search* search, FindData* data) {
    int dirFd = ::dirfd(search->dir);
    while (struct dirent* entry = ::readdir(search->dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!MatchWildcard(search->pattern.c_str(), name)) continue;
        size_t length = std::strlen(name);
        if (length >= sizeof data->name) continue;
        struct statx sx;
        if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            continue;
        }
        *data = FindData{};
        bool folder = S_ISDIR(sx.stx_mode);
        data->attributes = folder ? kAttrFolder : kAttrArchive;
        if ((sx.stx_mode & 0222) == 0) data->attributes |= kAttrReadOnly;
        data->modified = sx.stx_mtime.tv_sec;
        data->accessed = sx.stx_atime.tv_sec;
        data->created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
        data->size = folder ? 0 : sx.stx_size;
        std::memcpy(data->name, name, length + 1);
        return true;
    }
    return false;
}

}  // namespace

intptr_t FindFirst(const char* mask, FindData* data) {
    if (!mask || !data) {
        errno = EINVAL;
        return -1;
    }
    std::string spelled = NormaliseSeparators(mask);
    size_t slash = spelled.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : spelled.substr(0, slash + 1);
    auto search = std::make_unique<Search>();
    search->pattern = slash == std::string::npos ? spelled : spelled.substr(slash + 1);
    if (search->pattern.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::string resolved = ResolvePath(folder.c_str());
    search->dir = ::opendir(resolved.c_str());
    if (!search->dir) return -1;
    if (!NextMatch(search.get(), data)) {
        ::closedir(search->dir);
        errno = ENOENT;
        return -1;
    }
    return Store(std::move(search));
}

int FindNext(intptr_t handle, FindData* data) {
    if (!data) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lock(searchMutex);
    Search* search = Slot(handle);
    if (!search) {
        errno = EBADF;
        return -1;
    }
    if (!NextMatch(search, data)) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int ListFolderNames(const char* folder, const std::function<bool(const char* name)>& wanted,
                    const std::function<void(const char* name, bool isFolder)>& visit) {
    if (!folder) {
        errno = EINVAL;
        return -1;
    }
    std::string spelled = NormaliseSeparators(folder);
    if (spelled.empty()) spelled = ".";
    std::string resolved = ResolvePath(spelled.c_str());
    DIR* dir = ::opendir(resolved.c_str());
    if (!dir) return -1;
    int dirFd = ::dirfd(dir);
    while (struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (std::strlen(name) >= sizeof FindData{}.name) continue;
        if (wanted && !wanted(name)) continue;
        bool isFolder;
        if (entry->d_type == DT_DIR) {
            isFolder = true;
        } else if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
            isFolder = false;
        } else {
            // The kind is not told (or a link, which counts as what it
            // points to, as in FindFirst).
            struct stat st;
            if (::fstatat(dirFd, name, &st, 0) != 0) continue;
            isFolder = S_ISDIR(st.st_mode);
        }
        visit(name, isFolder);
    }
    ::closedir(dir);
    return 0;
}

int FindClose(intptr_t handle) {
    std::unique_ptr<Search> search;
    {
        std::lock_guard<std::mutex> lock(searchMutex);
        if (!Slot(handle)) {
            errno = EBADF;
            return -1;
        }
        search = std::move(Searches()[static_cast<size_t>(handle)]);
    }
    ::closedir(search->dir);
    return 0;
}

}  // namespace plat
