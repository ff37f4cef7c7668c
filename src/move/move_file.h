#pragma once
#include <cstdint>

#include "base/bounded_text.h"

// Where the target lies from the source: within one drive a rename moves the
// file, to another drive it is copied.
enum class DriveMode : uint8_t { SameDrive = 1, OtherDrive = 2 };

// Each returns whether the file was moved; a declined replacement is no
// failure, only no move.
bool MoveOneFile(DriveMode mode, const PathText& source, const PathText& target, uint32_t count);
bool MoveByRename(const PathText& source, const PathText& target);
char AskReplace();
// Every failure ends the run but a name that holds no file to copy (a
// device's) or a file that must stay (the program's own output), which
// fails as a rename that fails: the run goes on. With `lineOpen` the open
// line is ended after the move.
bool MoveByCopy(const PathText& source, const PathText& target, bool lineOpen, uint32_t count);
