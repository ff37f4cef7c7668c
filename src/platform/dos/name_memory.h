#pragma once
// What is known about names between a look and a change: the names this run
// placed, the last answer of GetAttributes, and the names of one listed
// directory. A change to a name forgets what is known about that name
// alone; an answer read from the user forgets the names.
#include "platform/dos_services.h"

namespace dos {

// Notes (set) or asks whether the path's true name is among those placed
// this run.
bool PlacedName(TextRef path, bool set);
void ForgetNames();
// A change to `path`: what is known about that name goes.
void Changing(TextRef path);
// `path` is made (or may be): the listing holds its name from now on.
void Appearing(TextRef path);

// The last name of a path, after its last "\" or ":".
TextRef LastPart(TextRef path);
// The true name's directory, through its last "\\".
uint8_t DirectoryLength(const char* trueName);

}  // namespace dos
