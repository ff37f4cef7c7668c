#pragma once
#include <cstdint>

#include "base/bounded_text.h"

void MoveOneFile(uint8_t driveMode, const PathText& source, const PathText& target, bool& lineOpen, bool& moved,
                 uint32_t count);
void MoveByRename(const PathText& source, const PathText& target, bool& moved);
char AskReplace();
void MoveByCopy(const PathText& source, const PathText& target, bool lineOpen, bool& moved, uint32_t count);
