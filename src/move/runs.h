#pragma once
#include <cstdint>

#include "base/bounded_text.h"

[[noreturn]] void MoveSingleSource(uint8_t driveMode);
void MakeTargetDirectory(PathText path);
[[noreturn]] void MoveMatchingFiles(uint8_t driveMode);
