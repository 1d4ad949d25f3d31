// queue_pair_helpers.h - what the tests of queue pairs share: the next
// message identifier of the loaded post office, a file fault injected
// through the platform's file-call watch, and the files of a folder.
#pragma once

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/queue_ids.h"

namespace queuetest {

using rztest::Hex;
using rztest::SetNextId;

// The regular files of folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder);

// Fails, with error, the first file call of kind call on a file whose path
// ends with ending: for a call by name its path, for a call by handle a
// handle opened under such a path.  The watch is set while it lives.
class FileFault {
public:
    FileFault(plat::FileCall call, std::string ending, int error = ENOSPC);
    ~FileFault();
    FileFault(const FileFault&) = delete;
    FileFault& operator=(const FileFault&) = delete;
    bool fired() const { return fired_; }

private:
    static int Watch(const plat::FileCallEvent& event, void* context);
    bool Matches(const char* path) const;

    plat::FileCall call_;
    std::string ending_;
    int error_;
    std::set<int> handles_;
    bool fired_ = false;
};

}  // namespace queuetest
