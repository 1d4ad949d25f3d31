// mime_helpers.cpp - codec runner and Python oracle for the mime tests.
#include "mime_helpers.h"

#include <cstdio>
#include <random>
#include <sys/wait.h>

#include "common/diag.h"
#include "mime/header_reader.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace mimetest {

// Runs code under test, or the Python script it is checked against, on input placed in a temporary
// folder, and hands the outcome back as strings. RunCodec goes through two plain files and reads
// the second only after the writer is flushed and closed; RunOracle collects the script's output
// through a pipe. Head and Take wrap memory handed out by the header code, so that a test need not
// free it.
std::string RunCodec(const std::string& input, const Codec& codec, int* result, bool crlf) {
    rztest::TempDir dir;
    std::string inPath = dir / "in.bin";
    std::string outPath = dir / "out.bin";
    rztest::WriteFileBytes(inPath, input);
    int in = plat::Open(inPath.c_str(), plat::kRdOnly | plat::kBinary);
    int out = plat::Open(outPath.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0644);
    // Reader and writer are shared by all calls and set up afresh in each, so a codec must not
    // call RunCodec itself.
    static rz::BufferedFile reader;
    static rz::BufferedFile writer;
    rz::ReaderInit(&reader, 0);
    rz::WriterInit(&writer, 0, crlf ? 1 : 0);
    int r = codec(in, &reader, out, &writer);
    rz::WriterFlush(out, &writer);
    plat::Close(in);
    plat::Close(out);
    if (result) *result = r;
    return rztest::ReadFileBytes(outPath);
}

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

bool HaveDebianPython() { return rztest::PathExists("/usr/bin/python3"); }

std::string RunOracle(const std::string& command, const std::string& input, bool* ok) {
    *ok = false;
    rztest::TempDir dir;
    std::string inPath = dir / "oracle.in";
    rztest::WriteFileBytes(inPath, input);
    // command stays unquoted, so the shell splits it into words and it can carry arguments; the
    // paths are in single quotes.
    std::string line = std::string("/usr/bin/python3 '") + RZ_SOURCE_DIR + "/tests/mime/email_oracle.py' " +
                       command + " '" + inPath + "'";
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return "";
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose returns a wait status, not an exit code; output collected before a failure is still
    // returned, so callers must look at *ok.
    int status = pclose(pipe);
    *ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    // Setting bit 32 folds upper case to lower: 'E' becomes 'e', 14, so "E8" gives 14 * 16 + 8 =
    // 232. Characters are not checked, and an odd last digit is dropped.
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 32) - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return out;
}

Head::Head(const std::string& text) {
    rz::MemoryText state;
    rz::MemReaderInit(&state, static_cast<uint32_t>(text.size()));
    int status;
    rz::ParseHeaderFromMemory(text.c_str(), &state, &list, &status);
}

Head::~Head() { rz::PtrListDestroy(list); }

std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    rz::TrackedFree(text);
    return s;
}

}  // namespace mimetest
