// python_oracle.cpp - see python_oracle.h.  The script goes through a file
// in a temporary folder; arguments are single-quoted for the shell.
#include "support/python_oracle.h"

#include <sys/wait.h>

#include <cstdio>

#include "support/temp_dir.h"

namespace rztest {

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

bool HaveDebianPython() { return PathExists("/usr/bin/python3"); }

bool RunPythonScript(const std::string& script, const std::vector<std::string>& args, std::string* output) {
    output->clear();
    TempDir dir;
    std::string path = dir / "oracle.py";
    WriteFileBytes(path, script);
    std::string command = "/usr/bin/python3 " + Quoted(path);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    int status = pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace rztest
