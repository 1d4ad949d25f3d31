// boundary_line.h - recognition of multipart boundary lines.
#pragma once

namespace rz {

constexpr int kNotBoundary = 0;
constexpr int kBoundary = 1;        // "--" + boundary
constexpr int kClosingBoundary = 2; // "--" + boundary + "--"

// 0 when boundary is null or empty or the line is neither form.
int BoundaryLineKind(const char* line, const char* boundary);

}  // namespace rz
