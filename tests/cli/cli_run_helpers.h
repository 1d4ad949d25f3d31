// cli_run_helpers.h - running the rivezode program from a test: arguments
// are quoted for the shell, stdin comes from a given text, stdout and stderr
// are kept apart; the program run in a folder of its own with a clean
// environment; private files it reads; and Debian's python3 (the shared
// runner) over a text.
#pragma once

#include <string>
#include <vector>

namespace clitest {

struct ProgramRun {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string out;  // stdout
    std::string err;  // stderr
};

// Runs program with arguments (each passed as one word), stdin = input.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input = "");
// Runs program (the rivezode program) with arguments in folder (its log
// file lands there), with environment assignments in front (e.g.
// "STATE_DIRECTORY=/x"; "" for none) and without the test's RIVEZODE_CONF,
// RIVEZODE_PASSWORD, STATE_DIRECTORY or JOURNAL_STREAM.
ProgramRun RunProgramIn(const std::string& program, const std::string& folder, const std::string& environment,
                        const std::vector<std::string>& arguments);
// Writes text as the file path, readable by its owner only (settings and
// password files that the program refuses otherwise).
void WritePrivate(const std::string& path, const std::string& text);
// rztest::RunPythonScript with stdin = input; status 0 when it exited with
// 0, else 1 (its stderr goes to the test's).
ProgramRun RunPython(const std::string& script, const std::string& input);

}  // namespace clitest
