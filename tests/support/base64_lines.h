// base64_lines.h - base64 in lines of 76 characters with "=" padding
// (RFC 2045), written here so that a decoder under test is not checked
// against its own encoder.
#pragma once

#include <string>

namespace rztest {

// data in base64, each line (the last one too) ended with CR LF.
std::string Base64Lines(const std::string& data);

}  // namespace rztest
