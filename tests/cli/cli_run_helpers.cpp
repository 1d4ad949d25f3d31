// cli_run_helpers.cpp - see cli_run_helpers.h.
#include "cli_run_helpers.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace clitest {

namespace {

// Turns a program and its arguments into one shell command, runs it with the standard streams
// redirected to files in a temporary folder, and reads the results back. RunProgramIn takes the
// same route with a small shell script in front, while RunPython uses the shared runner.
std::string Quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so they are closed, an escaped quote is
        // added, and they are reopened: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input) {
    rztest::TempDir io;
    rztest::WriteFileBytes(io / "in", input);
    std::string command = Quoted(program);
    for (const auto& a : arguments) command += " " + Quoted(a);
    command += " <" + Quoted(io / "in") + " >" + Quoted(io / "out") + " 2>" + Quoted(io / "err");
    ProgramRun run;
    int status = std::system(command.c_str());
    // system() gives a wait status, not an exit code; its own failure, -1, is sorted out before
    // the macros decode it.
    run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = rztest::ReadFileBytes(io / "out");
    run.err = rztest::ReadFileBytes(io / "err");
    return run;
}

ProgramRun RunPython(const std::string& script, const std::string& input) {
    // The shared runner hands over arguments, not stdin: the input goes
    // through a file that becomes the script's stdin.
    rztest::TempDir io;
    rztest::WriteFileBytes(io / "in", input);
    ProgramRun run;
    bool ok = rztest::RunPythonScript(
        "import io, sys\nsys.stdin = io.TextIOWrapper(open(sys.argv[1], 'rb'), encoding='utf-8')\n" + script,
        {io / "in"}, &run.out);
    run.status = ok ? 0 : 1;
    return run;
}

ProgramRun RunProgramIn(const std::string& program, const std::string& folder, const std::string& environment,
                        const std::vector<std::string>& arguments) {
    // The first word after the script becomes $0, the folder; "$@" is the program and its
    // arguments. The unset precedes env so that environment can set those variables anew.
    // environment is pasted in unquoted, so spaces separate its assignments.
    std::vector<std::string> a = {
        "-c",
        "cd \"$0\" && unset RIVEZODE_CONF RIVEZODE_PASSWORD STATE_DIRECTORY JOURNAL_STREAM && "
        "exec env " + environment + " \"$@\"",
        folder, program};
    a.insert(a.end(), arguments.begin(), arguments.end());
    return RunProgram("/bin/sh", a);
}

void WritePrivate(const std::string& path, const std::string& text) {
    rztest::WriteFileBytes(path, text);
    // A failed assertion leaves only this function; the caller runs on.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

}  // namespace clitest
