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

#include "rivezode.h"

namespace cli {

// The statusMessage number the command passes with its window.
constexpr uint32_t kStatusMessage = 0x0400 + 2;

// quiet: texts and progress are not shown (the window still exists);
// toStderr: they go to stderr instead of stdout.
RiveZodeHostWindow* TerminalHostWindow(bool quiet, bool toStderr = false);
// Ends a progress bar line that is still drawn.
void FinishStatusOutput();

// Ctrl-C (SIGINT) and SIGTERM become RiveZodeInterruption.
void InstallInterruptHandler();
// True once an interruption was requested by a signal.
bool InterruptRequested();

}  // namespace cli
