#include "common_helpers.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "common/diag.h"

namespace rztest {

namespace {

std::vector<std::string> g_lines;
rz::LogSink g_previous = nullptr;

void Keep(const char* text) { g_lines.push_back(text); }

}  // namespace

CapturedLog::CapturedLog() {
    g_lines.clear();
    g_previous = rz::CurrentLogSink();
    rz::SetLogSink(Keep);
}

CapturedLog::~CapturedLog() {
    rz::SetLogSink(g_previous);
    g_lines.clear();
}

const std::vector<std::string>& CapturedLog::lines() const { return g_lines; }

std::string CapturedLog::all() const {
    std::string s;
    for (const auto& line : g_lines) s += line;
    return s;
}

void CapturedLog::clear() { g_lines.clear(); }

InTempFolder::InTempFolder() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd");
    previous_ = buf;
    if (chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir");
}

InTempFolder::~InTempFolder() {
    if (chdir(previous_.c_str()) != 0) {
    }
}

void ResetTrackingSlots() {
    uint32_t mask = rz::TraceMask;
    rz::TraceMask = 0;
    // An open into an empty slot is taken silently and its close empties it;
    // into an occupied slot the open empties it and the close only traces.
    rz::RecordOpen(32000, "reset");
    rz::RecordClose(32000, 99);
    // Two searches: whichever state the slot was in, it is empty after both
    // have been closed.
    rz::FindRecord a, b;
    rz::TrackedFindFirst("/*", &a);
    rz::TrackedFindFirst("/*", &b);
    rz::TrackedFindClose(&a);
    rz::TrackedFindClose(&b);
    rz::TraceMask = mask;
}

}  // namespace rztest
