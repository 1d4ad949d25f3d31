// tracking_balance.cpp - counting tracked memory and file handles (see
// tracking_balance.h).
#include "support/tracking_balance.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/diag.h"

namespace rztest {

namespace {

// Kept at file scope because a log sink is a plain function taking only the line, with no context
// pointer to reach an object; all instances therefore share these two counts.
long gAllocated = 0;
long gReleased = 0;

// "MA_%08lx %lx", "SA_%08lx %ld", "MF_%08lx": the block's address in hex.
bool NamesABlock(const char* line) { return std::strtoul(line + 3, nullptr, 16) != 0; }

void CountingSink(const char* line) {
    if (std::strncmp(line, "MA_", 3) == 0 || std::strncmp(line, "SA_", 3) == 0) {
        // The hex parse stops at the space after the address, so "MA_0012ab40 20" yields 0x12ab40
        // and counts, while "MA_00000000 20" yields 0 and does not.
        if (NamesABlock(line)) ++gAllocated;
    } else if (std::strncmp(line, "MF_", 3) == 0) {
        if (NamesABlock(line)) ++gReleased;
    }
}

}  // namespace

TrackingBalance::TrackingBalance(plat::FileCallWatch faults, void* context)
    : faults_(faults), context_(context), previousMask_(rz::TraceMask), previousSink_(rz::CurrentLogSink()) {
    // Zeroed before the sink goes in, so a new scope starts from nothing, and any balance still
    // alive loses its block counts.
    gAllocated = gReleased = 0;
    rz::SetLogSink(CountingSink);
    rz::TraceMask = rz::kTraceMemory;
    plat::WatchFileCalls(&TrackingBalance::Watch, this);
}

TrackingBalance::~TrackingBalance() {
    // The watch holds a pointer to this object, so it must be detached before the object goes
    // away.
    plat::WatchFileCalls(nullptr, nullptr);
    rz::TraceMask = previousMask_;
    rz::SetLogSink(previousSink_);
}

int TrackingBalance::Watch(const plat::FileCallEvent& event, void* context) {
    auto* self = static_cast<TrackingBalance*>(context);
    // Counted here and answered with 0; the chained watch is not consulted for this event.
    if (event.call == plat::FileCall::Opened) {
        ++self->opened_;
        return 0;
    }
    int error = self->faults_ != nullptr ? self->faults_(event, self->context_) : 0;
    if (event.call == plat::FileCall::Close) ++self->closed_;  // a failed close still releases the handle
    return error;
}

// Two allocations and three releases give -1.
long TrackingBalance::BlocksHeld() const { return gAllocated - gReleased; }
long TrackingBalance::FilesHeld() const { return opened_ - closed_; }

std::string TrackingBalance::Held() const {
    return "blocks " + std::to_string(BlocksHeld()) + ", files " + std::to_string(FilesHeld());
}

}  // namespace rztest
