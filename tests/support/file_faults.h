// file_faults.h - faults injected through the platform's file-call watch: a
// watch that fails the n-th file call, and a scope for which a watch is set.
#pragma once

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace rztest {

// Fails the call numbered failAt (counting from 1; 0 none) with error and
// counts every call either way (the Opened reports are no calls).
// firstInQueue: the number of the first call that opens a file below
// queueFolder (0 while none has, or when queueFolder is empty).
struct NthCall {
    int failAt = 0;
    int error = ENOSPC;
    int calls = 0;
    plat::FileCallEvent failed{};   // the failed call
    std::string failedPath;         // its path, "" for a call by handle
    std::string what;               // the failed call, for a test's messages
    std::string queueFolder;
    int firstInQueue = 0;
    static int Watch(const plat::FileCallEvent& event, void* context);
};

// Sets watch with context for the file calls while it lives.
class WatchingFileCalls {
public:
    WatchingFileCalls(plat::FileCallWatch watch, void* context) { plat::WatchFileCalls(watch, context); }
    ~WatchingFileCalls() { plat::WatchFileCalls(nullptr, nullptr); }
    WatchingFileCalls(const WatchingFileCalls&) = delete;
    WatchingFileCalls& operator=(const WatchingFileCalls&) = delete;
};

}  // namespace rztest
