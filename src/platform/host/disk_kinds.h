#pragma once
// What kind of file system a copy lands on, for how it reaches the disk:
// one in memory alone (tmpfs, ramfs) has no disk to reach; one whose single
// sync reaches the disk for all its files can commit many copies at once;
// FUSE cannot, as a sync of the file system does not reach the program that
// serves it. Asked of the last device met, as a run's copies mostly land on
// one.
#include <sys/types.h>

class DiskKinds {
 public:
  struct Kind {
    bool OnDisk = true;
    bool SyncsAsOne = false;
  };
  // The file system of `device`, open as `fd`.
  Kind Of(dev_t device, int fd);

 private:
  dev_t device_ = 0;
  Kind kind_;
};
