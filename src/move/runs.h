#pragma once
#include <cstdint>

#include "paths/bounded_text.h"

[[noreturn]] void MoveSingleSource(uint8_t driveMode);
void MakeTargetDirectory(PathText path);
// Returns only when a find next fails with another code than "no more files".
void MoveMatchingFiles(uint8_t driveMode);
