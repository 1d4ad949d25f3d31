// implode_oracle.h - StormLib's PKWARE implode/explode and our encoder and
// decoder behind one in-memory interface, and the test inputs they share.
#pragma once

#include <cstdint>
#include <string>

namespace rztest {

// StormLib: type 0 binary / 1 ASCII, dictionary 1024/2048/4096.  The code
// StormLib returned (0 success).
unsigned StormImplode(const std::string& input, unsigned type, unsigned dictionary, std::string* out);
unsigned StormExplode(const std::string& input, std::string* out);

// Ours.
int OurImplode(const std::string& input, int coding, unsigned dictionary, std::string* out);
int OurExplode(const std::string& input, std::string* out);

// Deterministic inputs.
std::string TextInput(size_t size, uint32_t seed);    // words, lines, punctuation
std::string BinaryInput(size_t size, uint32_t seed);  // random runs, repeats, noise

}  // namespace rztest
