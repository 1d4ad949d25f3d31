// boundary_line.cpp - "--boundary" and "--boundary--" lines.
#include "mime/boundary_line.h"

#include <cstring>

namespace rz {

int BoundaryLineKind(const char* line, const char* boundary) {
    if (!line || !boundary || !boundary[0]) return kNotBoundary;
    if (line[0] != '-' || line[1] != '-') return kNotBoundary;
    size_t n = std::strlen(boundary);
    if (std::strncmp(line + 2, boundary, n) != 0) return kNotBoundary;
    // The match proves that line holds n characters after the dashes, so rest points at most to
    // its terminator.
    const char* rest = line + 2 + n;
    if (rest[0] == 0) return kBoundary;
    if (rest[0] == '-' && rest[1] == '-' && rest[2] == 0) return kClosingBoundary;
    // With boundary "ab", "--abc" ends here, and so does "--ab " unless the caller trimmed the
    // blank.
    return kNotBoundary;
}

}  // namespace rz
