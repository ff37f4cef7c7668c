#include "platform/host/errno_map.h"

#include <cerrno>

#include "platform/host/no_memory.h"

namespace dosmap {

DosError FromErrno(int error, Op op) {
  if (op == Op::Rename && error != EEXIST) {
    DosError mapped = FromErrno(error, Op::File);
    return mapped == DosErr::AccessDenied ? DosErr::SharingViolation : mapped;
  }
  switch (error) {
    case 0: return DosErr::None;
    case ENOENT: return op == Op::Path ? DosErr::PathNotFound : DosErr::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DosErr::PathNotFound;
    case EMFILE:
    case ENFILE: return DosErr::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY: return DosErr::AccessDenied;
    case EBADF: return DosErr::InvalidHandle;
    case ENOMEM: OutOfMemory();
    case EXDEV: return DosErr::NotSameDevice;
    case EROFS: return DosErr::WriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return DosErr::DriveNotReady;
    case EIO: return op == Op::Write ? DosErr::WriteFault : DosErr::ReadFault;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return op == Op::Write ? DosErr::DiskWrite : DosErr::AccessDenied;
    default:
      if (op == Op::Read) return DosErr::ReadFault;
      if (op == Op::Write) return DosErr::WriteFault;
      return DosErr::AccessDenied;
  }
}

}  // namespace dosmap
