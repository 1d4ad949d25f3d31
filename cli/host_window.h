// host_window.h - the rivezode command as the library's host window.
//
// Status texts (Windows-1250) are printed as UTF-8 lines on stdout; when
// stdout is a terminal the percentages draw a progress bar on the line
// below the last text, and the empty text clears it.  Ctrl-C asks the
// running call to stop (RiveZodeInterruption); a second Ctrl-C ends the
// program at once.  The message box of a set-aside message is printed on
// stderr and counts as acknowledged.
#pragma once

#include "rivezode.h"

namespace cli {

// The statusMessage number the command passes with its window.
constexpr uint32_t kStatusMessage = 0x0400 + 2;

// quiet: texts and progress are not shown (the window still exists).
RiveZodeHostWindow* TerminalHostWindow(bool quiet);
// Ends a progress bar line that is still drawn.
void FinishStatusOutput();

// Ctrl-C (SIGINT) and SIGTERM become RiveZodeInterruption.
void InstallInterruptHandler();
// True once an interruption was requested by a signal.
bool InterruptRequested();

}  // namespace cli
