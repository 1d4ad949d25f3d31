// host_window.cpp - status texts, progress bar, message box and Ctrl-C for
// the rivezode command.
//
// See host_window.h.  The signal handler only stores into two words
// (RiveZodeInterruption is a single store), which is async-signal-safe.
#include "host_window.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/cp1250.h"

namespace cli {

namespace {

constexpr int kBarWidth = 40;

struct TerminalState {
    bool quiet = false;
    bool terminal = false;
    bool barShown = false;  // a bar is drawn on the current line
    int lastPercent = -1;
};

TerminalState state;
RiveZodeHostWindow window;
volatile sig_atomic_t interrupted = 0;

void ClearBar() {
    if (!state.barShown) return;
    std::fputs("\r\033[K", stdout);
    state.barShown = false;
    state.lastPercent = -1;
}

void ShowText(const char* text) {
    if (text == nullptr) return;
    if (state.terminal) ClearBar();
    if (text[0] == 0) {  // the host's status line is cleared
        std::fflush(stdout);
        return;
    }
    std::string line = rz::Utf8FromCp1250(text);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ShowPercent(intptr_t value) {
    if (!state.terminal) return;
    int percent = value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
    if (percent == state.lastPercent) return;
    state.lastPercent = percent;
    int filled = percent * kBarWidth / 100;
    char bar[kBarWidth + 1];
    std::memset(bar, '#', filled);
    std::memset(bar + filled, '.', kBarWidth - filled);
    bar[kBarWidth] = 0;
    std::printf("\r[%s] %3d%%", bar, percent);
    std::fflush(stdout);
    state.barShown = true;
}

intptr_t Send(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    (void)context;
    if (state.quiet || message != kStatusMessage) return 0;
    if (wParam == RIVEZODE_STATUS_TEXT)
        ShowText(reinterpret_cast<const char*>(lParam));
    else if (wParam == RIVEZODE_STATUS_PERCENT)
        ShowPercent(lParam);
    return 0;
}

int MessageBox(void* context, const char* text, const char* caption, uint32_t flags) {
    (void)context, (void)flags;
    if (state.terminal) ClearBar();
    std::fflush(stdout);
    std::string head = caption != nullptr ? rz::Utf8FromCp1250(caption) : std::string();
    std::string body = text != nullptr ? rz::Utf8FromCp1250(text) : std::string();
    std::fprintf(stderr, "*** %s ***\n%s\n", head.c_str(), body.c_str());
    return 1;  // OK
}

void OnSignal(int) {
    interrupted = 1;
    RiveZodeInterruption();
}

}  // namespace

RiveZodeHostWindow* TerminalHostWindow(bool quiet) {
    state.quiet = quiet;
    state.terminal = isatty(STDOUT_FILENO) == 1;
    window.size = sizeof window;
    window.context = &state;
    window.send = Send;
    window.pump = nullptr;  // signals arrive on their own
    window.message_box = MessageBox;
    return &window;
}

void FinishStatusOutput() {
    if (state.barShown) {
        std::fputc('\n', stdout);
        state.barShown = false;
    }
    std::fflush(stdout);
}

void InstallInterruptHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // The first signal asks the call to stop; the next one ends the program.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return interrupted != 0; }

}  // namespace cli
