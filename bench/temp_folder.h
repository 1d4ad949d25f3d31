// temp_folder.h - one scratch folder for the benchmarks that work on files
// (the transfer encodings read and write files).  Made below $TMPDIR (else
// /tmp) on first use and removed with everything in it when the process
// ends.  An empty path means the folder could not be made.
#pragma once

#include <string>

namespace rzbench {

// The folder, with a trailing '/'.
const std::string& ScratchFolder();
// Writes bytes to ScratchFolder() + name; false on failure.
bool WriteScratchFile(const std::string& name, const std::string& bytes);
// The whole file, or false.
bool ReadWholeFile(const std::string& path, std::string* bytes);

}  // namespace rzbench
