// tracking_balance.h - what the tracked operations took and gave back while
// a scope runs, for tests that drive every way out of an owner and check
// that nothing stays behind.
//
// Memory is counted from the memory trace (level 0x400): every MA_ or SA_
// line with a block against every MF_ line with one (a failed allocation or
// the release of null counts for nothing).  File handles are counted
// through the platform's file-call watch: every open that succeeded against
// every close.  A fault watch (file_faults.h) may be chained: it is asked
// first about every call and may fail it as before.  The trace mask, the
// log sink and the file-call watch are restored at the end.
#pragma once

#include <string>

#include "platform/files.h"

namespace rztest {

class TrackingBalance {
public:
    explicit TrackingBalance(plat::FileCallWatch faults = nullptr, void* context = nullptr);
    ~TrackingBalance();
    TrackingBalance(const TrackingBalance&) = delete;
    TrackingBalance& operator=(const TrackingBalance&) = delete;

    // Blocks allocated and not released since the start (negative: more
    // released than allocated).
    long BlocksHeld() const;
    // Files opened and not closed since the start.
    long FilesHeld() const;
    // Both, as one text for a test's message ("blocks 0, files 0").
    std::string Held() const;

private:
    static int Watch(const plat::FileCallEvent& event, void* context);
    plat::FileCallWatch faults_;
    void* context_;
    long opened_ = 0;
    long closed_ = 0;
    unsigned previousMask_;
    void (*previousSink_)(const char*);
};

}  // namespace rztest
