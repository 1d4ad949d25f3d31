// commands.h - command messages: the administrator's file kelt.cmf assigns
// external programs to recipient names ("NAME COMMAND LINE", ";" starts a
// comment), and a message for such a name starts its program.
//
// The command line always comes from kelt.cmf, never from the message.  A
// missing file means no commands; a program that cannot be started is
// traced and otherwise ignored.
#pragma once

#include <cstddef>

namespace rz {

constexpr size_t kCommandSize = 260;  // command buffer: at most 259 characters

// 1 and command (kCommandSize bytes) set when folder + "kelt.cmf" has an
// entry for name (compared ignoring case); 0 otherwise.
int CheckMessageForCommand(char* command, const char* name, const char* folder);
// Starts commandLine detached; 1 started, 0 not.
int RunExternalProgramm(const char* commandLine);

}  // namespace rz
