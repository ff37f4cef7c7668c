#pragma once
#include <cstdint>

#include "base/bounded_text.h"

using PathKind = uint8_t;
namespace Kind {
constexpr PathKind Source = 1;
constexpr PathKind Target = 2;
}  // namespace Kind

struct ResolvedPath {
  PathText Path;           // the full form, within its 79 characters
  bool Valid = false;      // an existing file, or an existing directory with or without a pattern
  bool NamesFile = false;  // an existing file, named without a closing "\"
  bool TooLong = false;    // the full form is longer than 79 characters: not usable, and Path is cut
};

// Checks a path and gives its full form. The file is looked for as given,
// then in startDir; a target that repeats the last component of sourcePath
// (the resolved source) stands for its directory. The probe may leave the
// path's drive as the current drive.
ResolvedPath ResolvePath(const PathText& path, PathKind kind, const PathText& startDir, const PathText& sourcePath);
