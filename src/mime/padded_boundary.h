// padded_boundary.h - recognition of boundary lines that carry transport
// padding: RFC 2046 lets a sender (or a relay) leave blanks and tabs after
// "--boundary" and "--boundary--", and many do.  Lines without padding cost
// one look at their last character more than BoundaryLineKind.
#pragma once

#include <cstring>

#include "mime/boundary_line.h"
#include "mime/buffered_file.h"

namespace rz {

// BoundaryLineKind of the line without its trailing blanks and tabs.
inline int PaddedBoundaryKind(const char* line, const char* boundary) {
    if (!line || line[0] != '-' || line[1] != '-') return kNotBoundary;
    size_t n = std::strlen(line);
    if (line[n - 1] != ' ' && line[n - 1] != '\t') return BoundaryLineKind(line, boundary);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
    if (n > static_cast<size_t>(kLineMax)) return kNotBoundary;
    char trimmed[kLineMax + 1];
    std::memcpy(trimmed, line, n);
    trimmed[n] = 0;
    return BoundaryLineKind(trimmed, boundary);
}

}  // namespace rz
