#include "platform/host/disk_kinds.h"

#include <linux/magic.h>
#include <sys/vfs.h>

DiskKinds::Kind DiskKinds::Of(dev_t device, int fd) {
  if (device != device_) {
    struct statfs fs;
    device_ = device;
    const bool known = fstatfs(fd, &fs) == 0;
    kind_.OnDisk = !known || (fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC);
    kind_.SyncsAsOne = known && fs.f_type != FUSE_SUPER_MAGIC;
  }
  return kind_;
}
