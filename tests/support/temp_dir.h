// temp_dir.h - a fresh folder per test, removed afterwards.
#pragma once

#include <string>

namespace rztest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }   // with a trailing '/'
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Writes or reads a whole file with the C library (independent of the module).
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace rztest
