// tracked_copy.h - new NUL-terminated texts copied from a piece of text or
// from a std::string, taken through TrackedMalloc.
//
// The result is null when memory ran out; the caller releases it with
// TrackedFree.  Shared by the readers and encoders of this folder, which all
// hand out their results this way.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "common/diag.h"

namespace rz {

inline char* TrackedCopyN(const char* text, size_t n) {
    char* copy = static_cast<char*>(TrackedMalloc(n + 1));
    if (!copy) return nullptr;
    if (n) std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

inline char* TrackedCopy(const std::string& text) { return TrackedCopyN(text.data(), text.size()); }

}  // namespace rz
