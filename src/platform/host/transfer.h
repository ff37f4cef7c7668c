#pragma once
// A copy that the system makes itself: a clone of the source's blocks where
// the file system shares them (the copy takes no room and no time, and keeps
// every hole), else a copy inside the kernel, or inside the file server on a
// network file system, data range by data range where the source has holes.
// Where the kernel copies nothing between the two file systems, the program
// copies through its own buffers, as it always could: nothing has been
// written then. No state.
#include "platform/dos_services.h"
#include "platform/host/open_files.h"

class Transfers {
 public:
  explicit Transfers(OpenFiles& files) : files_(files) {}

  WholeCopy Copy(FileHandle from, FileHandle to);

 private:
  OpenFiles& files_;
};
