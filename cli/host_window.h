// host_window.h - the rivezode command as the library's host window.
//
// Status texts (Windows-1250) are printed as UTF-8 lines on stdout (on
// stderr when stdout carries data for a script, as with --json), with
// control characters a server may have put into them made harmless; when
// that stream is a terminal the percentages draw a progress bar on the line
// below the last text, and the empty text clears it.  Nothing of this is
// drawn when the stream is a file or a pipe.  Ctrl-C asks the
// running call to stop (RiveZodeInterruption); a second Ctrl-C ends the
// program at once.  The message box of a set-aside message is printed on
// stderr and counts as acknowledged.
#pragma once

#include <string>

#include "rivezode.h"

namespace cli {

// The statusMessage number the command passes with its window.
constexpr uint32_t kStatusMessage = 0x0400 + 2;

// quiet: texts and progress are not shown (the window still exists);
// toStderr: they go to stderr instead of stdout.
RiveZodeHostWindow* TerminalHostWindow(bool quiet, bool toStderr = false);
// Ends a progress bar line that is still drawn.
void FinishStatusOutput();

// Under systemd (JOURNAL_STREAM set and stderr no terminal) every text
// goes to stderr with a syslog priority prefix, so that the journal keeps
// their levels, and no progress bar is drawn: "<7>" the library's progress
// and per-message texts, "<6>" the summary of an account or sender, "<4>" a
// warning such as a set-aside message, "<3>" a failure and the server's
// reply that caused it.
constexpr int kPriorityError = 3;
constexpr int kPriorityWarning = 4;
constexpr int kPriorityInfo = 6;
constexpr int kPriorityDebug = 7;
bool JournalOutput();
// A line of the command's own (UTF-8, one line or several): under the
// journal on stderr with the prefix on each line; otherwise an info line on
// stdout, a warning or failure on stderr.
void PrintStatusLine(int priority, const std::string& utf8);

// Ctrl-C (SIGINT) and SIGTERM become RiveZodeInterruption.
void InstallInterruptHandler();
// True once an interruption was requested by a signal.
bool InterruptRequested();

}  // namespace cli
