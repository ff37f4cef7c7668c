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
// True when both name one entry of one directory: DOS's true name keeps the
// blanks that pad a name or an extension and (DOSBox's) a closing dot, which
// name the same entry as the name without them.
bool SameTrueName(const char (&a)[128], const char (&b)[128]);
void ForgetTrueNames();
// True when the path's last name is a device's, in any directory.
bool NamesDevice(TextRef path);
void ForgetDirectories();

// The forms of names.
TextRef ZeroEnded(const char* text);
// The last name of a path, after its last "\" or ":".
TextRef LastPart(TextRef path);
// The true name's directory, through its last "\".
uint8_t DirectoryLength(const char* trueName);
// A name as its directory entry holds it: eight and three characters padded
// with blanks, upper case; false for a name not in that form (see its
// definition). `trueName`: the name comes from DOS (a true name, a found
// entry).
bool EntryForm(TextRef name, bool trueName, char (&entry)[11]);
// A true name folded: its directory as it is, then its last name in entry
// form, then a zero byte. Gives the length before the zero byte; 0 when the
// last name has no entry form (a wildcard, a second ".").
constexpr uint8_t FoldedNameSize = 128 + 12;
uint8_t FoldedName(const char* trueName, char (&key)[FoldedNameSize]);

}  // namespace dos
