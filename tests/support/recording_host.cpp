// recording_host.cpp - see recording_host.h.
#include "support/recording_host.h"

#include <algorithm>

#include "common/cp1250.h"

namespace rztest {

namespace {

// Fills the host window's callback table with functions that write into the RecordingHost passed
// back as context. Saw and SawPrefix then search the texts collected there, comparing bytes, so
// accented text goes through Cz first.
intptr_t Send(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* host = static_cast<RecordingHost*>(context);
    if (message != host->message) return 0;
    if (wParam == RIVEZODE_STATUS_TEXT) host->texts.emplace_back(reinterpret_cast<const char*>(lParam));
    if (wParam == RIVEZODE_STATUS_PERCENT) host->percents.push_back(static_cast<int>(lParam));
    return 0;
}

void Pump(void* context) {
    auto* host = static_cast<RecordingHost*>(context);
    ++host->pumps;
    // Counted before the hook runs, so onPump sees the current call included.
    if (host->onPump) host->onPump();
}

int Box(void* context, const char* text, const char* caption, uint32_t) {
    auto* host = static_cast<RecordingHost*>(context);
    // A null text or caption is stored as an empty string.
    host->boxes.emplace_back(text ? text : "", caption ? caption : "");
    return 1;
}

}  // namespace

RecordingHost::RecordingHost() {
    window = {};
    window.size = sizeof window;
    // The callbacks find their recorder through this address, so the object must stay where it was
    // built.
    window.context = this;
    window.send = Send;
    window.pump = Pump;
    window.message_box = Box;
}

bool RecordingHost::Saw(const std::string& text) const {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool RecordingHost::SawPrefix(const std::string& prefix) const {
    for (const std::string& t : texts)
        if (t.rfind(prefix, 0) == 0) return true;
    return false;
}

std::string Cz(const char* utf8) { return rz::Cp1250FromUtf8(utf8); }

}  // namespace rztest
