// ids.cpp - message identifiers from the post office's counter file, or
// from the clock when the counter cannot be had (nor created).  Never fails.
#include "store/ids.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/record_layout.h"
#include "store/store_file.h"

namespace rz {

namespace {
constexpr int kAttempts = 100;
// How often a counter found without its value is looked at again (a few
// milliseconds each) before it is started anew.
constexpr int kShortCounterWaits = 200;
}

uint32_t TimeBasedID() {
    BrokenDownTime now;
    uint32_t packed = GetNow(&now);
    uint32_t id = (plat::TickCount() % 1000) | (packed << 10);
    DebugTrace(kTraceSteps, "GetID pouzit cas %lx\n", static_cast<unsigned long>(id));
    return id;
}

uint32_t GetID(const PostOfficeConfig* config) {
    if (!config) return TimeBasedID();
    char folder[kPathSize];
    NormalisedFolder(folder, PostOfficeFolder(config));
    char path[kPathSize * 2];
    std::snprintf(path, sizeof path, "%s%s", folder, kIdCounterFile);

    // The counter is opened straight away; only a counter that is not there
    // (no such name, or a folder by that name) takes the way of creation.
    int attempts = kAttempts;
    TrackedFile counter(path, plat::kRdWr | plat::kBinary);
    if (!counter.valid() && (errno == ENOENT || errno == EISDIR)) {
        // The first identifier of a post office is the packed creation time.
        // The file is created exclusively: of several programs that find it
        // missing at once only one starts the counter, the others draw from
        // it.  A counter that cannot be created gives a clock identifier, as
        // handing out the same creation time again would name two messages
        // alike.
        BrokenDownTime now;
        uint32_t v = GetNow(&now);
        TrackedFile created(path, plat::kRdWr | plat::kCreat | plat::kExcl | plat::kBinary, 0x1FF);
        if (created.valid()) {
            bool locked = LockRegion(created.get(), 0, 0x7FFFFFFF) != 0;
            uint8_t b[4];
            PutU32(b, v);
            plat::Write(created.get(), b, 4);
            // The new counter to stable storage at once, name and all:
            // identifiers named on disk later (a delivery's journal) must
            // never be handed out again after a power cut.
            plat::SyncData(created.get());
            plat::SyncFolder(folder);
            if (locked) UnlockRegion(created.get(), 0, 0x7FFFFFFF);
            created.Close();
            DebugTrace(kTraceSteps, "GetID nove %lx\n", static_cast<unsigned long>(v));
            return v;
        }
        if (!FileExists(path)) return TimeBasedID();
        counter = TrackedFile(path, plat::kRdWr | plat::kBinary);
    }
    // Handle 0 is taken for a failure too (closed, and the counter opened again).
    while (counter.get() <= 0) {
        counter.Close();
        if (--attempts <= 0) return TimeBasedID();
        WaitPumping(static_cast<uint32_t>(std::rand() % 5));
        counter = TrackedFile(path, plat::kRdWr | plat::kBinary);
    }
    int h = counter.get();
    // The lock, waited for while attempts last.
    auto lock = [&] {
        while (!LockRegion(h, 0, 0x7FFFFFFF)) {
            if (--attempts <= 0) return false;
            WaitPumping(static_cast<uint32_t>(std::rand() % 5));
        }
        return true;
    };
    if (!lock()) {
        counter.Close();
        return TimeBasedID();
    }
    // The value is read and written in place at the start.  A counter shorter
    // than its four bytes is one that another program has just created and
    // not yet written (its creation and its first lock are two steps): the
    // lock is given back until the value is there.  One that stays short
    // (its creator died) is started anew, as its creator would have.
    uint8_t b[4] = {0};
    int shortReads = 0;
    while (plat::ReadAt(h, b, 4, 0) != 4 && ++shortReads < kShortCounterWaits) {
        UnlockRegion(h, 0, 0x7FFFFFFF);
        WaitPumping(static_cast<uint32_t>(1 + std::rand() % 5));
        if (!lock()) {
            counter.Close();
            return TimeBasedID();
        }
        std::memset(b, 0, sizeof b);
    }
    bool startedAnew = shortReads >= kShortCounterWaits;
    BrokenDownTime now;
    uint32_t id = startedAnew ? GetNow(&now) : GetU32(b) + 1;
    PutU32(b, id);
    plat::WriteAt(h, b, 4, 0);
    UnlockRegion(h, 0, 0x7FFFFFFF);
    counter.Close();
    if (startedAnew) DebugTrace(kTraceSteps, "GetID nove %lx\n", static_cast<unsigned long>(id));
    return id;
}

}  // namespace rz
