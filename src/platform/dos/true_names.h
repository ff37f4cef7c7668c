#pragma once
// True names: an upper-case "X:\..." name of a path as DOS resolves it
// (int 21h 60h), drive, directories and name made canonical, whatever the
// spelling; and the character devices, whose names are devices in every
// directory. What is learned is kept until an event makes it stale: a change
// of the current drive or directory forgets the true names of paths, a
// make-directory the true names of directories.
#include "platform/dos_services.h"

namespace dos {

// False when DOS gives none (or the path is too long to name anything).
bool TrueName(TextRef path, char (&out)[128]);
bool SameTrueName(const char (&a)[128], const char (&b)[128]);
void ForgetTrueNames();
void ForgetDirectories();

}  // namespace dos
