// status_recorder.h - a host window in front of the terminal's that keeps
// what a call said: how many messages it reported stored ("Zásilka
// přijata."), and its last status texts, from which a failure's cause is
// told in English.
//
// The library's status texts are its own (Czech, Windows-1250); a socket
// failure in them reads "Winsock: TEXT" or "Winsock: Chyba N" in the
// numbering of the Windows socket library.  FailureCause names that code
// as the C library on Linux names its errno (or the resolver its failure)
// and shows the system's own text beside it.
#pragma once

#include <cstdint>
#include <string>

#include "rivezode.h"

namespace cli {

class StatusRecorder {
public:
    // inner: the window the texts are passed on to (may be null).
    explicit StatusRecorder(RiveZodeHostWindow* inner);
    StatusRecorder(const StatusRecorder&) = delete;
    StatusRecorder& operator=(const StatusRecorder&) = delete;

    RiveZodeHostWindow* window() { return &window_; }
    // Forgets what was recorded (before the next call).
    void Reset();

    uint32_t stored() const { return stored_; }
    // The last non-empty status text as UTF-8 ("" when none came).
    const std::string& lastText() const { return lastText_; }
    // The last one before the queue's conversion began ("" when none).
    const std::string& sessionText() const { return sessionText_; }
    // The last text that reported a socket failure ("" when none).
    const std::string& socketText() const { return socketText_; }

private:
    static intptr_t Send(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam);
    static void Pump(void* context);
    static int MessageBox(void* context, const char* text, const char* caption, uint32_t flags);

    RiveZodeHostWindow window_{};
    RiveZodeHostWindow* inner_;
    uint32_t stored_ = 0;
    std::string lastText_;
    std::string sessionText_;
    std::string socketText_;
    bool converting_ = false;  // "Zpracovávám došlé zásilky..." came
};

// The Linux meaning of the Winsock code a status text names ("" when it
// names none): "Connection refused (ECONNREFUSED)", "Name or service not
// known" ...
std::string WinsockMeaning(const std::string& utf8StatusText);

// The status text that tells most about a failure: the last one that
// named a socket failure, else the last one before the queue's conversion,
// else the last one ("" when none came); printable UTF-8.
std::string SystemText(const StatusRecorder& recorder);

// One English text for a failure with result code (smtp: of a send): what
// the code means and the Linux meaning of a socket failure, e.g.
//   result 15 (POP3 session could not be opened: connection failed):
//   Connection refused (ECONNREFUSED)
std::string FailureCause(int code, bool smtp, const StatusRecorder& recorder);

// Prints "rivezode COMMAND: CAUSE; system: "TEXT"" on stderr when code is
// not 0 (the failure line of the subcommands over the entry points).
void ReportFailure(const char* command, int code, bool smtp, const StatusRecorder& recorder);

}  // namespace cli
