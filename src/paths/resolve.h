#pragma once
#include <cstdint>

#include "base/bounded_text.h"

using PathKind = uint8_t;
namespace Kind {
constexpr PathKind Source = 1;
constexpr PathKind Target = 2;
}  // namespace Kind

// Checks a path and rewrites it in place into its full form; true when it is
// usable. Reads Run.StartDir and Run.SourcePath, may set Run.RenameOnMove,
// and may leave the path's drive as the current drive.
bool ResolvePath(PathText& path, PathKind kind);
