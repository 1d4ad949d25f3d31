// host_window.cpp - status texts, progress bar, message box and Ctrl-C for
// the rivezode command.
//
// See host_window.h.  The signal handler only stores into two words
// (RiveZodeInterruption is a single store), which is async-signal-safe.
#include "host_window.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output_text.h"

namespace cli {

namespace {

// Turns the library's window messages into terminal, pipe or journal output and its message box
// into text on stderr. TerminalHostWindow sets up the single shared state and hands out the one
// window whose callbacks, Send and MessageBox, work on that state. Status texts and the progress
// bar share one screen line, so output from this code to the bar's stream first clears a drawn
// bar. The signal side is separate: the handler sets a flag and passes the request on, and
// InterruptRequested reads that flag later.
constexpr int kBarWidth = 40;

struct TerminalState {
    bool quiet = false;
    FILE* out = stdout;
    bool terminal = false;
    bool journal = false;  // stderr is the journal: priority prefixes, no bar
    bool barShown = false;  // a bar is drawn on the current line
    int lastPercent = -1;
};

TerminalState state;
RiveZodeHostWindow window;
volatile sig_atomic_t interrupted = 0;

// Carriage return and "erase to end of line" remove the bar without scrolling. Resetting
// lastPercent makes the next ShowPercent draw again, even when the percentage has not changed
// since.
void ClearBar() {
    if (!state.barShown) return;
    std::fputs("\r\033[K", state.out);
    state.barShown = false;
    state.lastPercent = -1;
}

// How the journal ranks the library's status texts.  The progress texts and
// those of each message come at every run (ten or more an idle run, several
// a message), so they are debug; a message set aside, a session that ended
// without the server's word and an interruption are warnings; anything else
// is a failure or the server's reply that gives its cause ("Chyba ...",
// "Server '...' nenalezen", "TLS: ...", "-ERR ...", "550 ...").  Unknown
// texts thus stay visible.  A text is matched by its beginning and its end
// (the server's name or a number lies between them), after the "[N] "
// connection number some calls put in front.
struct TextRank {
    const char* head;
    const char* tail;
    int priority;
};

constexpr TextRank kTextRanks[] = {
    {"Hledám '", "'...", kPriorityDebug},
    {"Připojuji se na '", " ...", kPriorityDebug},
    {"Spojení s '", ") navázáno.", kPriorityDebug},
    {"Zabezpečené spojení (", "' navázáno.", kPriorityDebug},
    {"Čekám na identifikaci...", "", kPriorityDebug},
    {"Přihlašuji se jako '", "'...", kPriorityDebug},
    {"POP3 spojení s '", "' zahájeno.", kPriorityDebug},
    {"POP3 spojení s '", "' řádně ukončeno.", kPriorityDebug},
    {"Přijímám zásilku č. ", "...", kPriorityDebug},
    {"Zásilka přijata.", "", kPriorityDebug},
    {"Mažu zásilku č. ", "...", kPriorityDebug},
    {"Zásilka č. ", " smazána.", kPriorityDebug},
    {"Zpracovávám došlé zásilky...", "", kPriorityDebug},
    {"Zpracovávám zásilku ", "...", kPriorityDebug},
    {"Připravuji zásilku pro odeslání...", "", kPriorityDebug},
    {"SMTP spojení s '", "' zahájeno.", kPriorityDebug},
    {"SMTP spojení s '", "' ukončeno.", kPriorityDebug},
    {"Posílám zásilku (", " B)...", kPriorityDebug},
    {"Zásilka odeslána.", "", kPriorityDebug},
    {"Čekám na zaarchivování zásilky...", "", kPriorityDebug},
    {"POP3 spojení s '", "' ukončeno bez potvrzení.", kPriorityWarning},
    {"Příjem přerušen.", "", kPriorityWarning},
    {"Chybná adresovací informace.", "", kPriorityWarning},   // set aside
    {"Chyba při přípravě zásilky (", ").", kPriorityWarning},  // set aside
};

bool Frames(const std::string& text, const TextRank& rank) {
    size_t head = std::strlen(rank.head), tail = std::strlen(rank.tail);
    if (text.size() < head + tail) return false;
    if (tail == 0) return text == rank.head;
    return text.compare(0, head, rank.head) == 0 &&
           text.compare(text.size() - tail, tail, rank.tail) == 0;
}

int StatusPriority(const std::string& line) {
    std::string text = line;
    if (text.size() > 2 && text[0] == '[') {
        size_t close = text.find("] ");
        if (close != std::string::npos && close > 1 &&
            text.find_first_not_of("0123456789", 1) == close)
            text.erase(0, close + 2);
    }
    for (const TextRank& rank : kTextRanks)
        if (Frames(text, rank)) return rank.priority;
    return kPriorityError;
}

void ShowText(const char* text) {
    if (text == nullptr) return;
    if (state.terminal) ClearBar();
    if (text[0] == 0) {  // the host's status line is cleared
        std::fflush(state.out);
        return;
    }
    std::string line = TerminalText(text);
    if (state.journal) std::fprintf(state.out, "<%d>", StatusPriority(line));
    std::fputs(line.c_str(), state.out);
    std::fputc('\n', state.out);
    std::fflush(state.out);
}

void ShowPercent(intptr_t value) {
    if (!state.terminal) return;
    // Clamping to 0..100 keeps both memset lengths within the bar: 37 gives 37 * 40 / 100 = 14 '#'
    // and 26 '.'.
    int percent = value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
    if (percent == state.lastPercent) return;
    state.lastPercent = percent;
    int filled = percent * kBarWidth / 100;
    char bar[kBarWidth + 1];
    std::memset(bar, '#', filled);
    std::memset(bar + filled, '.', kBarWidth - filled);
    bar[kBarWidth] = 0;
    std::fprintf(state.out, "\r[%s] %3d%%", bar, percent);
    std::fflush(state.out);
    state.barShown = true;
}

intptr_t Send(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    (void)context;
    // quiet silences texts and percentages only; MessageBox does not look at it, so a set-aside
    // message is still reported.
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
    // stdout and stderr are buffered separately, so the earlier status texts are flushed first to
    // keep the order right.
    std::fflush(state.out);
    std::string head = TerminalText(caption);
    std::string body = TerminalText(text, true);
    if (state.journal) {
        PrintStatusLine(kPriorityWarning, "*** " + head + " ***\n" + body);
        return 1;
    }
    std::fprintf(stderr, "*** %s ***\n%s\n", head.c_str(), body.c_str());
    return 1;  // OK
}

void OnSignal(int) {
    interrupted = 1;
    RiveZodeInterruption();
}

}  // namespace

RiveZodeHostWindow* TerminalHostWindow(bool quiet, bool toStderr) {
    state.quiet = quiet;
    state.out = toStderr ? stderr : stdout;
    // Must follow the choice of the stream, because the bar depends on whether that very stream is
    // a terminal. The journal case below then overrides both.
    state.terminal = isatty(fileno(state.out)) == 1;
    state.journal = JournalOutput();
    if (state.journal) {
        state.out = stderr;
        state.terminal = false;
    }
    window.size = sizeof window;
    window.context = &state;
    window.send = Send;
    window.pump = nullptr;  // signals arrive on their own
    window.message_box = MessageBox;
    return &window;
}

void FinishStatusOutput() {
    if (state.barShown) {
        std::fputc('\n', state.out);
        state.barShown = false;
    }
    std::fflush(state.out);
}

void InstallInterruptHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    // No further signal is blocked while the handler runs. The reset to the default action is per
    // signal number, so a SIGTERM after one SIGINT still reaches the handler.
    sigemptyset(&action.sa_mask);
    // The first signal asks the call to stop; the next one ends the program.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return interrupted != 0; }

bool JournalOutput() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    // Child processes inherit the variable, so the terminal check keeps a run whose stderr is a
    // terminal in the normal format.
    return stream != nullptr && *stream != 0 && isatty(STDERR_FILENO) != 1;
}

void PrintStatusLine(int priority, const std::string& utf8) {
    if (JournalOutput()) {
        std::fflush(stdout);
        size_t start = 0;
        // "a\nb" gives two prefixed lines; an empty text still gives one, since start may equal
        // the size.
        while (start <= utf8.size()) {
            size_t end = utf8.find('\n', start);
            if (end == std::string::npos) end = utf8.size();
            std::fprintf(stderr, "<%d>%s\n", priority, utf8.substr(start, end - start).c_str());
            start = end + 1;
        }
        std::fflush(stderr);
        return;
    }
    FILE* out = priority >= kPriorityInfo ? stdout : stderr;
    if (state.terminal && state.out == out) ClearBar();
    std::fprintf(out, "%s\n", utf8.c_str());
    std::fflush(out);
}

}  // namespace cli
