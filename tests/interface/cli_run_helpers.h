// cli_run_helpers.h - running the rivezode program from a test: arguments
// are quoted for the shell, stdin comes from a given text, stdout and stderr
// are kept apart; and Debian's python3 (the shared runner) over a text.
#pragma once

#include <string>
#include <vector>

namespace ifacetest {

struct ProgramRun {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string out;  // stdout
    std::string err;  // stderr
};

// Runs program with arguments (each passed as one word), stdin = input.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input = "");
// rztest::RunPythonScript with stdin = input; status 0 when it exited with
// 0, else 1 (its stderr goes to the test's).
ProgramRun RunPython(const std::string& script, const std::string& input);

}  // namespace ifacetest
