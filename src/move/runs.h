/*
 * Carries out a single-file or wildcard move.
 */
#pragma once
#include <cstdint>

#include "base/bounded_text.h"
#include "move/move_file.h"

[[noreturn]] void MoveSingleSource(DriveMode mode);
/* Returns only when the directory was made. */
void MakeTargetDirectory(PathText path);
[[noreturn]] void MoveMatchingFiles(DriveMode mode);
