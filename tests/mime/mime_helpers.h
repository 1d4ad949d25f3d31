// mime_helpers.h - shared tools of the mime tests: running a codec from one
// temporary file into another, header lists read from memory, and asking
// Debian's Python email package.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/ptr_list.h"
#include "mime/buffered_file.h"

namespace mimetest {

using Codec = std::function<int(int in, rz::BufferedFile* reader, int out, rz::BufferedFile* writer)>;

// Writes input to a file, runs codec from it into a second file (plain
// files; the writer ends lines with CR LF when crlf), returns that file's
// bytes and the codec's result.
std::string RunCodec(const std::string& input, const Codec& codec, int* result = nullptr, bool crlf = false);

// Random bytes from a fixed seed.
std::string RandomBytes(size_t n, unsigned seed);

// Runs tests/mime/email_oracle.py with a command and an input file holding
// input; returns its standard output, or sets *ok to false when Python or
// the script failed.
std::string RunOracle(const std::string& command, const std::string& input, bool* ok);

bool HaveDebianPython();

// A header list read from text in memory, destroyed with the object.
struct Head {
    rz::PtrList* list = nullptr;
    explicit Head(const std::string& text);
    ~Head();
    Head(const Head&) = delete;
    Head& operator=(const Head&) = delete;
};

// A tracked text handed out by the header readers, as a string ("<null>"
// for none), freed.
std::string Take(char* text);

std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

}  // namespace mimetest
