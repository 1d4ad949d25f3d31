// recording_host.h - the host window of the tests: it records every status
// text (Windows-1250, as sent) and percentage sent with its message number,
// counts the pump calls and can run code from the pump (to interrupt a
// running call the way a host does).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rivezode.h"

namespace rztest {

constexpr uint32_t kStatusMessage = 0x8123;

struct RecordingHost {
    RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    RiveZodeHostWindow window;
    uint32_t message = kStatusMessage;  // only this message number is recorded
    std::vector<std::string> texts;
    std::vector<int> percents;
    int pumps = 0;
    std::function<void()> onPump;
    // Message boxes shown (text, caption); the box is dismissed at once.
    std::vector<std::pair<std::string, std::string>> boxes;

    bool Saw(const std::string& text) const;
    bool SawPrefix(const std::string& prefix) const;
};

// Windows-1250 of a UTF-8 text (for comparing status texts).
std::string Cz(const char* utf8);

}  // namespace rztest
