// profile_string.h - reading one key of an ini file section, with the rules
// of the platform the post office comes from: section and key names ignore
// ASCII case, the value is trimmed of blanks and of a pair of enclosing
// quotes, at most size - 1 characters are
// delivered, and the default is delivered when the file, the section or the
// key is missing.  Lines end in LF or CR LF; the first matching section and
// key win.  Never fails.
#pragma once

#include <cstddef>

namespace rz {

// Returns the number of characters delivered into out (NUL-terminated).
size_t GetProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                        size_t size, const char* iniPath);

}  // namespace rz
