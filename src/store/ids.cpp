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
    int h = TrackedOpen(path, plat::kRdWr | plat::kBinary);
    if (h < 0 && (errno == ENOENT || errno == EISDIR)) {
        // The first identifier of a post office is the packed creation time.
        // The file is created exclusively: of several programs that find it
        // missing at once only one starts the counter, the others draw from
        // it.  A counter that cannot be created gives a clock identifier, as
        // handing out the same creation time again would name two messages
        // alike.
        BrokenDownTime now;
        uint32_t v = GetNow(&now);
        int created = TrackedOpen(path, plat::kRdWr | plat::kCreat | plat::kExcl | plat::kBinary, 0x1FF);
        if (created >= 0) {
            bool locked = LockRegion(created, 0, 0x7FFFFFFF) != 0;
            uint8_t b[4];
            PutU32(b, v);
            plat::Write(created, b, 4);
            if (locked) UnlockRegion(created, 0, 0x7FFFFFFF);
            TrackedClose(created);
            DebugTrace(kTraceSteps, "GetID nove %lx\n", static_cast<unsigned long>(v));
            return v;
        }
        if (!FileExists(path)) return TimeBasedID();
        h = TrackedOpen(path, plat::kRdWr | plat::kBinary);
    }
    while (h <= 0) {
        if (h == 0) TrackedClose(h);
        if (--attempts <= 0) return TimeBasedID();
        WaitPumping(static_cast<uint32_t>(std::rand() % 5));
        h = TrackedOpen(path, plat::kRdWr | plat::kBinary);
    }
    while (!LockRegion(h, 0, 0x7FFFFFFF)) {
        if (--attempts <= 0) {
            TrackedClose(h);
            return TimeBasedID();
        }
        WaitPumping(static_cast<uint32_t>(std::rand() % 5));
    }
    // A fresh handle reads from the start (a lock never moves it); the new
    // value is written in place without moving it back.
    uint8_t b[4] = {0};
    plat::Read(h, b, 4);
    uint32_t id = GetU32(b) + 1;
    PutU32(b, id);
    plat::WriteAt(h, b, 4, 0);
    UnlockRegion(h, 0, 0x7FFFFFFF);
    TrackedClose(h);
    return id;
}

}  // namespace rz
