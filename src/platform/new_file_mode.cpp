// new_file_mode.cpp - the umask read without changing it: Linux reports it
// in /proc/self/status ("Umask:" line); where that line is missing the mask
// is set and put back at once (the module has no threads of its own).
#include "platform/new_file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

bool UmaskFromStatus(mode_t* mask) {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    const char* line = std::strstr(text, "\nUmask:");
    if (!line) return false;
    char* end = nullptr;
    long value = std::strtol(line + 7, &end, 8);
    if (end == line + 7 || value < 0 || value > 0777) return false;
    *mask = static_cast<mode_t>(value);
    return true;
}

mode_t CurrentUmask() {
    mode_t mask;
    if (UmaskFromStatus(&mask)) return mask;
    mask = ::umask(077);
    ::umask(mask);
    return mask;
}

}  // namespace

unsigned NewFileModeBits() { return 0666u & ~static_cast<unsigned>(CurrentUmask()); }

int GiveNewFileMode(int handle) { return ::fchmod(handle, static_cast<mode_t>(NewFileModeBits())); }

}  // namespace plat
