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

WholeCopy Transfers::Copy(FileHandle from, FileHandle to) {
  OpenedFile* source = files_.Opened(from);
  OpenedFile* copy = files_.Opened(to);
  if (source == nullptr || copy == nullptr) return WholeCopy::NotHandled;
  // A temporary that stands for its source renamed carries no bytes.
  if (copy->Kind == FileKind::StandIn) return WholeCopy::Done;
  if (copy->Kind != FileKind::Copy || source->Kind != FileKind::Plain || !source->StatValid)
    return WholeCopy::NotHandled;
  copy->StatValid = false;
  if (ioctl(copy->Fd, FICLONE, source->Fd) == 0) return WholeCopy::Done;

  // The size taken at the opening is what is copied, as the program's own
  // passes copy it; a source that has shrunk since leaves the copy short, a
  // failed write as it would have been there.
  const off_t size = source->Stat.st_size;
  const bool holes = HasHoles(source->Stat);
  bool copied = false;
  for (off_t at = 0; at < size;) {
    off_t end = size;
    if (holes) {
      off_t data = lseek(source->Fd, at, SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;  // a hole to the end
      if (data < 0) return copied || !NoKernelCopy(errno) ? Failed(errno) : WholeCopy::NotHandled;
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
      if (!copied && NoKernelCopy(errno)) return WholeCopy::NotHandled;
      return Failed(errno);
    }
    at = end;
  }
  // A copy that ends in a hole gets its length all the same.
  if (holes && ftruncate(copy->Fd, size) != 0) return WholeCopy::WriteFailed;
  return WholeCopy::Done;
}
