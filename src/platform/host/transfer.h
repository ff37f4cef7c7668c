#pragma once
// A copy that the system makes itself: a clone of the source's blocks where
// the file system shares them (the copy takes no room and no time, and keeps
// every hole), else a copy inside the kernel, or inside the file server on a
// network file system, data range by data range where the source has holes.
// Where the kernel copies nothing between the two file systems, the program
// copies through its own buffers, as it always could: nothing has been
// written then.
//
// Its memory: the pairs of file systems (the source's device, the copy's)
// between which the kernel has answered that it cannot clone, or cannot
// copy at all; a later copy between them is not offered to it again. Only
// that answer is kept, never that the kernel could: a memory gone wrong
// costs the program's own copy, which is always right.
#include <sys/types.h>

#include <vector>

#include "platform/dos_services.h"
#include "platform/host/open_files.h"

class Transfers {
 public:
  explicit Transfers(OpenFiles& files) : files_(files) {}

  WholeCopy Copy(FileHandle from, FileHandle to);

 private:
  struct Refusal {
    dev_t From;
    dev_t To;
    bool NoClone;  // else no copy inside the kernel either
  };
  // What the kernel said of a copy from `from` to `to`: nothing yet, no
  // clone, or no copy at all.
  const Refusal* Refused(dev_t from, dev_t to) const;
  void Refuse(dev_t from, dev_t to, bool cloneOnly);

  OpenFiles& files_;
  std::vector<Refusal> refused_;
};
