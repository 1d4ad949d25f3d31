// queue_pair_helpers.cpp - see queue_pair_helpers.h.
#include "support/queue_pair_helpers.h"

#include <algorithm>
#include <filesystem>

namespace queuetest {

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec, a folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

FileFault::FileFault(plat::FileCall call, std::string ending, int error)
    : call_(call), ending_(std::move(ending)), error_(error) {
    // The watch keeps a raw pointer to this object, hence no copying, and the destructor clears
    // it.
    plat::WatchFileCalls(&FileFault::Watch, this);
}

FileFault::~FileFault() { plat::WatchFileCalls(nullptr, nullptr); }

bool FileFault::Matches(const char* path) const {
    if (path == nullptr) return false;
    std::string p = path;
    // The size test comes first because the subtraction would wrap around for a path shorter than
    // the ending.
    return p.size() >= ending_.size() && p.compare(p.size() - ending_.size(), ending_.size(), ending_) == 0;
}

int FileFault::Watch(const plat::FileCallEvent& event, void* context) {
    auto* self = static_cast<FileFault*>(context);
    if (event.call == plat::FileCall::Opened) {
        // Handles are noted at opening because a later call by handle may carry no path to match.
        if (self->Matches(event.path)) self->handles_.insert(event.handle);
        return 0;
    }
    if (event.call == plat::FileCall::Close) {
        // The handle is forgotten even when no fault is due, since its number can be reused for an
        // unrelated file.
        bool ours = self->handles_.erase(event.handle) != 0;
        if (!ours || self->call_ != plat::FileCall::Close || self->fired_) return 0;
        self->fired_ = true;
        return self->error_;
    }
    if (event.call != self->call_ || self->fired_) return 0;
    bool hit = event.path != nullptr ? self->Matches(event.path) : self->handles_.count(event.handle) != 0;
    if (!hit) return 0;
    self->fired_ = true;
    return self->error_;
}

}  // namespace queuetest
