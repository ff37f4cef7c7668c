#include "platform/host/transfer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// The kernel has no copy of its own between these two files.
bool NoKernelCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ETXTBSY;
}

// The answer is the two file systems', not these files': any other pair of
// files between them gets the same. (EINVAL and ETXTBSY can be about the
// files alone: a btrfs file kept without checksums beside one with them, a
// swap file.)
bool NeverBetween(int error) { return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY; }

// A failure of the copy is the copy's, as a write of the program's own
// would have been, where it is about room or the target; else the source's.
WholeCopy Failed(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
      return WholeCopy::WriteFailed;
    default:
      return WholeCopy::ReadFailed;
  }
}

}  // namespace

const Transfers::Refusal* Transfers::Refused(dev_t from, dev_t to) const {
  for (const Refusal& refusal : refused_)
    if (refusal.From == from && refusal.To == to) return &refusal;
  return nullptr;
}

void Transfers::Refuse(dev_t from, dev_t to, bool cloneOnly) {
  for (Refusal& refusal : refused_) {
    if (refusal.From != from || refusal.To != to) continue;
    refusal.NoClone = refusal.NoClone && cloneOnly;
    return;
  }
  refused_.push_back({from, to, cloneOnly});
}

WholeCopy Transfers::Copy(FileHandle from, FileHandle to) {
  OpenedFile* source = files_.Opened(from);
  OpenedFile* copy = files_.Opened(to);
  if (source == nullptr || copy == nullptr) return WholeCopy::NotHandled;
  // A temporary that stands for its source renamed carries no bytes.
  if (copy->Kind == FileKind::StandIn) return WholeCopy::Done;
  if (copy->Kind != FileKind::Copy || source->Kind != FileKind::Plain || !source->StatValid)
    return WholeCopy::NotHandled;
  // The copy's device, from its status as made: the copy is written next.
  const dev_t fromDev = source->Stat.st_dev;
  const dev_t toDev = copy->Stat.st_dev;
  const Refusal* refused = Refused(fromDev, toDev);
  if (refused != nullptr && !refused->NoClone) return WholeCopy::NotHandled;
  copy->StatValid = false;
  if (refused == nullptr) {
    if (ioctl(copy->Fd, FICLONE, source->Fd) == 0) return WholeCopy::Done;
    if (NeverBetween(errno)) Refuse(fromDev, toDev, true);
  }

  // The size taken at the opening is what is copied, as the program's own
  // passes copy it; a source that has shrunk since leaves the copy short, a
  // failed write as it would have been there.
  const off_t size = source->Stat.st_size;
  const bool holes = HasHoles(source->Stat);
  bool copied = false;
  // Nothing copied yet, and the kernel has no copy here: the program's own.
  auto declined = [&](int error) {
    if (NeverBetween(error)) Refuse(fromDev, toDev, false);
    return WholeCopy::NotHandled;
  };
  for (off_t at = 0; at < size;) {
    off_t end = size;
    if (holes) {
      off_t data = lseek(source->Fd, at, SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;  // a hole to the end
      if (data < 0) return copied || !NoKernelCopy(errno) ? Failed(errno) : declined(errno);
      off_t hole = lseek(source->Fd, data, SEEK_HOLE);
      at = data;
      end = hole > data ? std::min(hole, size) : size;
    }
    for (off_t in = at, out = at; in < end;) {
      ssize_t n = copy_file_range(source->Fd, &in, copy->Fd, &out, static_cast<size_t>(std::min<off_t>(end - in, 1 << 30)), 0);
      if (n > 0) {
        copied = true;
        continue;
      }
      if (n == 0) return WholeCopy::WriteFailed;
      if (errno == EINTR) continue;
      if (!copied && NoKernelCopy(errno)) return declined(errno);
      return Failed(errno);
    }
    at = end;
  }
  // A copy that ends in a hole gets its length all the same.
  if (holes && ftruncate(copy->Fd, size) != 0) return WholeCopy::WriteFailed;
  return WholeCopy::Done;
}
