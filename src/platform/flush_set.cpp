// flush_set.cpp - see flush_set.h.
#include "platform/flush_set.h"

#include <cerrno>

#include "platform/paths.h"

namespace plat {

namespace {

thread_local FlushSet* collecting = nullptr;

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

void FlushSet::AddFile(const std::string& path) { files_.insert(NormaliseSeparators(path.c_str())); }
void FlushSet::AddFolder(const std::string& folder) { folders_.insert(NormaliseSeparators(folder.c_str())); }
void FlushSet::AddFolderOf(const std::string& path) { folders_.insert(FolderOf(path)); }
void FlushSet::AddHandle(int handle) {
    if (handle >= 0) handles_.insert(handle);
}

bool FlushSet::empty() const {
    return files_.empty() && folders_.empty() && handles_.empty() && open_.empty();
}

void FlushSet::Note(const FileCallEvent& event) {
    switch (event.call) {
        case FileCall::Opened:
            if (event.path == nullptr || (event.flags & (kWrOnly | kRdWr)) == 0) return;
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

int FlushSet::Flush() {
    int failure = 0;
    auto failed = [&]() {
        if (failure == 0) failure = errno != 0 ? errno : EIO;
    };
    for (const std::string& path : files_) {
        int handle = Open(path.c_str(), kRdOnly | kBinary);
        if (handle < 0) {
            if (errno != ENOENT && errno != ENOTDIR) failed();
            continue;  // removed (or renamed) after it was written
        }
        if (SyncData(handle) != 0) failed();
        int saved = errno;
        Close(handle);
        errno = saved;
    }
    // Then the handles (see flush_set.h), then the names.
    for (const auto& [handle, path] : open_)
        if (SyncData(handle) != 0) failed();
    for (int handle : handles_)
        if (SyncData(handle) != 0) failed();
    for (const std::string& folder : folders_)
        if (SyncFolder(folder.c_str()) != 0 && errno != ENOENT) failed();
    files_.clear();
    folders_.clear();
    handles_.clear();
    // Handles opened while collecting stay the set's until they are closed.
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
