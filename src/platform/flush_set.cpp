// flush_set.cpp - see flush_set.h.
#include "platform/flush_set.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/paths.h"

namespace plat {

namespace {

thread_local FlushSet* collecting = nullptr;

// File systems that keep nothing across a power cut (memory only): a
// flush there waits for nothing and protects nothing.
bool IsVolatileType(long type) {
    constexpr long kTmpfs = 0x01021994;
    constexpr long kRamfs = 0x858458f6;
    return type == kTmpfs || type == kRamfs;
}

// Whether folder lies on such a file system (looked up once per folder).
// While a watch is set every folder counts as lasting, so that the watch
// sees the flushes a disk would get whatever the machine's folders are.
bool OnVolatileFileSystem(const std::string& folder) {
    if (FileCallsWatched()) return false;
    static std::mutex mutex;
    static auto* known = new std::map<std::string, bool>;  // never destroyed (used at unload)
    std::lock_guard<std::mutex> lock(mutex);
    auto at = known->find(folder);
    if (at != known->end()) return at->second;
    struct statfs fs;
    bool isVolatile = ::statfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 && IsVolatileType(fs.f_type);
    if (known->size() < 4096) (*known)[folder] = isVolatile;
    return isVolatile;
}

bool HandleOnVolatileFileSystem(int handle) {
    if (FileCallsWatched()) return false;
    struct statfs fs;
    return ::fstatfs(handle, &fs) == 0 && IsVolatileType(fs.f_type);
}

std::string FolderOf(const std::string& path) {
    std::string spelled = NormaliseSeparators(path.c_str());
    size_t slash = spelled.rfind('/');
    if (slash == std::string::npos) return "./";
    return spelled.substr(0, slash + 1);
}

// The folder above folder (which may end in '/').
std::string ParentOf(const std::string& folder) {
    std::string spelled = NormaliseSeparators(folder.c_str());
    while (spelled.size() > 1 && spelled.back() == '/') spelled.pop_back();
    return FolderOf(spelled);
}

}  // namespace

void FlushSet::AddFile(const std::string& path) {
    std::string spelled = NormaliseSeparators(path.c_str());
    if (!OnVolatileFileSystem(FolderOf(spelled))) files_.insert(spelled);
}
void FlushSet::AddFolder(const std::string& folder) {
    std::string spelled = NormaliseSeparators(folder.c_str());
    if (!OnVolatileFileSystem(spelled)) folders_.insert(spelled);
}
void FlushSet::AddFolderOf(const std::string& path) { AddFolder(FolderOf(path)); }
void FlushSet::AddHandle(int handle) {
    if (handle >= 0 && !HandleOnVolatileFileSystem(handle)) handles_.insert(handle);
}

bool FlushSet::empty() const {
    return files_.empty() && folders_.empty() && handles_.empty() && open_.empty();
}

void FlushSet::Note(const FileCallEvent& event) {
    switch (event.call) {
        case FileCall::Opened:
            if (event.path == nullptr || (event.flags & (kWrOnly | kRdWr)) == 0) return;
            if (OnVolatileFileSystem(FolderOf(event.path))) return;
            open_[event.handle] = NormaliseSeparators(event.path);
            if (event.flags & kCreat) AddFolderOf(event.path);
            return;
        case FileCall::Close: {
            auto at = open_.find(event.handle);
            if (at == open_.end()) return;
            // Its data goes to the disk from now on; the flush waits for it.
            StartWriteback(event.handle);
            files_.insert(at->second);
            open_.erase(at);
            return;
        }
        case FileCall::Rename:
            if (event.path == nullptr || event.target == nullptr) return;
            if (files_.erase(NormaliseSeparators(event.path)) != 0) AddFile(event.target);
            AddFolderOf(event.target);
            return;
        case FileCall::Link:
            if (event.target != nullptr) AddFolderOf(event.target);
            return;
        case FileCall::Remove:
            if (event.path != nullptr) files_.erase(NormaliseSeparators(event.path));
            return;
        case FileCall::MakeFolder:
            if (event.path != nullptr) AddFolder(ParentOf(event.path));
            return;
        default:
            return;
    }
}

void FlushSet::EndCollecting() {
    // Handles still open are flushed by name: they may be closed by then.
    for (const auto& [handle, path] : open_) files_.insert(path);
    open_.clear();
}

namespace {

// What one flush of a phase is: a file by name, a handle, or a folder.
struct Item {
    enum Kind { kFile, kHandle, kFolder } kind;
    std::string path;
    int handle = -1;
};

// Results of FlushQuickly.
constexpr int kQuickDone = 0;
constexpr int kQuickCareful = -1;  // a name missing as spelled: left to FlushCarefully

// The flush of one item with the system's calls alone (safe on any thread;
// no watch, no case resolution): kQuickDone, kQuickCareful, or the errno of
// a flush that failed (never tried again: a second flush after a failed one
// may report nothing, although the data never reached the disk).
int FlushQuickly(const Item& item) {
    if (item.kind == Item::kHandle) return ::fdatasync(item.handle) == 0 ? kQuickDone : errno;
    int flags = O_RDONLY | O_CLOEXEC | (item.kind == Item::kFolder ? O_DIRECTORY : 0);
    int fd = ::open(item.path.c_str(), flags);
    if (fd < 0) return kQuickCareful;
    int r = item.kind == Item::kFolder ? ::fsync(fd) : ::fdatasync(fd);
    int error = r == 0 ? kQuickDone : errno;
    ::close(fd);
    return error;
}

// The flush of one item through the file layer (watched, names resolved
// ignoring case, a storage fault remembered): 0 or the errno.  A file or
// folder that is gone is no failure: removed after it was written.
int FlushCarefully(const Item& item) {
    if (item.kind == Item::kHandle) return SyncData(item.handle) == 0 ? 0 : errno;
    if (item.kind == Item::kFolder) {
        if (SyncFolder(item.path.c_str()) == 0) return 0;
        return errno == ENOENT ? 0 : errno;
    }
    int handle = Open(item.path.c_str(), kRdOnly | kBinary);
    if (handle < 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    int r = SyncData(handle) == 0 ? 0 : errno;
    Close(handle);
    return r;
}

// Flushes of many files wait for the disk, and the file system lets the
// waits of flushes made at once share their journal commits and cache
// flushes: a few threads do a phase's items together, and whatever fails
// there is done again, carefully, on the calling thread.  With a watch set
// everything is done carefully, one by one, in order.
constexpr size_t kFlushThreads = 8;

int FlushPhase(const std::vector<Item>& items) {
    std::vector<int> quick(items.size(), kQuickCareful);
    if (!FileCallsWatched() && items.size() > 1) {
        std::atomic<size_t> next{0};
        auto work = [&]() {
            for (size_t i; (i = next.fetch_add(1)) < items.size();) quick[i] = FlushQuickly(items[i]);
        };
        size_t threads = std::min(kFlushThreads, items.size());
        std::vector<std::thread> pool;
        try {
            for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
        } catch (const std::system_error&) {
            // No thread to be had: this one does the rest.
        }
        work();
        for (std::thread& thread : pool) thread.join();
    }
    int failure = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        int error = quick[i];
        if (error == kQuickDone) continue;
        if (error == kQuickCareful) error = FlushCarefully(items[i]);
        else RememberStorageFault(error);
        if (error != 0 && failure == 0) failure = error;
    }
    return failure;
}

}  // namespace

int FlushSet::Flush() {
    std::vector<Item> files, handles, folders;
    for (const std::string& path : files_) files.push_back({Item::kFile, path});
    for (const auto& [handle, path] : open_) handles.push_back({Item::kHandle, path, handle});
    for (int handle : handles_) handles.push_back({Item::kHandle, std::string(), handle});
    for (const std::string& folder : folders_) folders.push_back({Item::kFolder, folder});
    files_.clear();
    folders_.clear();
    handles_.clear();
    // Handles opened while collecting stay the set's until they are closed.
    // The phases in their order (see flush_set.h); each is tried whole.
    int failure = 0;
    for (const std::vector<Item>* phase : {&files, &handles, &folders}) {
        int error = FlushPhase(*phase);
        if (error != 0 && failure == 0) failure = error;
    }
    if (failure == 0) return 0;
    errno = failure;
    return -1;
}

CollectingFiles::CollectingFiles(FlushSet* set) : set_(set), outer_(collecting) { collecting = set; }

CollectingFiles::~CollectingFiles() {
    if (set_ != nullptr) set_->EndCollecting();
    collecting = outer_;
}

FlushSet* CollectingSet() { return collecting; }

}  // namespace plat
