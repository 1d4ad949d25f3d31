// bench_inputs.h - the deterministic inputs every benchmark and its peer
// work on: mail-like text, binary data with the structure of executables
// and documents, and text with national characters for the transfer
// encodings.  The same seed always gives the same bytes, so runs on
// different days compare.  Nothing here can fail but memory exhaustion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rzbench {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kInputSize = 4 * kMiB;  // "a few MB" for every stream kernel

// Lines of words as in letters and reports, CR LF line ends.
std::string TextInput(size_t size, uint32_t seed = 1);
// Noise, runs, repeats from up to 5000 bytes back and little-endian tables.
std::string BinaryInput(size_t size, uint32_t seed = 2);
// Czech text in ISO-8859-2 with LF line ends: about one byte in twelve
// above 0x7F, some trailing blanks, the odd line starting with ".".
std::string NationalText(size_t size, uint32_t seed = 3);

// The built-in inputs, made once and shared.
const std::string& Text();
const std::string& Binary();
const std::string& National();

}  // namespace rzbench
