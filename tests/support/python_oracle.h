// python_oracle.h - runs a script with Debian's own /usr/bin/python3 (whose
// email package serves the tests as an independent implementation).
#pragma once

#include <string>
#include <vector>

namespace rztest {

// true when /usr/bin/python3 exists.
bool HaveDebianPython();

// Runs script (the text of a Python program) with args; *output receives
// what it printed.  true when it ran and exited with 0.
bool RunPythonScript(const std::string& script, const std::vector<std::string>& args, std::string* output);

}  // namespace rztest
