#pragma once
// Opening a path below a drive's directory so that the kernel cannot leave
// it: no "..", absolute path or symbolic link takes the walk outside, even
// when another process swaps a directory for a link while the program runs.
// Links inside the drive are followed, absolute ones too when they name a
// place under the drive's real path.
#include <sys/types.h>

#include <string>

// A drive's directory: the descriptor every host call starts from, and its
// real path ("" for the root of the file system), against which an
// absolute link is read.
struct DriveRoot {
  int Fd = -1;
  std::string Real;
};

// `rel` is relative to the root ("" names the root itself); `flags` those
// of open(2). Returns a descriptor, or -1 with errno set: EXDEV when the
// path leads out of the drive.
int OpenBeneath(const DriveRoot& root, const std::string& rel, int flags, mode_t mode = 0);

// The same walk made one name at a time, without openat2: where the kernel
// lacks it, and for an absolute link that it refuses but that leads inside.
int WalkBeneath(const DriveRoot& root, const std::string& rel, int flags, mode_t mode = 0);
