// process.h - starting external programs and binding optional libraries.
//
// A command line is split by the Windows rules (blanks separate, double
// quotes group, backslashes before a quote escape it) and started without a
// shell, detached in a new session, not waited for and never left a zombie.
#pragma once

#include <string>
#include <vector>

namespace plat {

std::vector<std::string> SplitCommandLine(const char* commandLine);
// 0 when the program was started, -1 (errno set) when it could not be.
int StartDetached(const char* commandLine);

// dlopen through the normal search path; null when absent.
void* OpenLibrary(const char* name);
void* LibraryFunction(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace plat
