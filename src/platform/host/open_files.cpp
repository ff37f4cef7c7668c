#include "platform/host/open_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/host/dos_time.h"
#include "platform/host/errno_map.h"

namespace {

constexpr uint16_t FirstHandle = 5;

bool AllZero(const uint8_t* bytes, size_t count) {
  return count != 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0;
}

// A RenameSource with a temporary standing for it carries no bytes: the
// file itself is renamed.
bool CarriesNoBytes(const OpenedFile& opened) {
  return opened.Kind == FileKind::RenameSource && opened.Rename.State != RenameState::Alone;
}

// Up to `count` bytes of a file with holes from its position on: a hole
// reads as zeros without the kernel, data is read where it lies.
HostError ReadAroundHoles(OpenedFile& opened, uint8_t* buffer, uint16_t count, uint16_t& done) {
  HoleWalk& walk = opened.Holes;
  const off_t size = opened.Stat.st_size;
  while (done < count && walk.At < size) {
    off_t want = count - done;
    if (walk.At < walk.HoleEnd) {
      off_t n = std::min(want, walk.HoleEnd - walk.At);
      std::memset(buffer + done, 0, static_cast<size_t>(n));
      walk.At += n;
      done = static_cast<uint16_t>(done + n);
      continue;
    }
    if (walk.At >= walk.DataEnd) {
      // No data after here is a hole to the end; a file system that cannot
      // tell has data all the way.
      off_t data = lseek(opened.Fd, walk.At, SEEK_DATA);
      if (data < 0) data = errno == ENXIO ? size : walk.At;
      if (data > walk.At) {
        walk.HoleEnd = data;
        continue;
      }
      off_t hole = lseek(opened.Fd, walk.At, SEEK_HOLE);
      walk.DataEnd = hole > walk.At ? hole : size;
    }
    ssize_t n = pread(opened.Fd, buffer + done, static_cast<size_t>(std::min(want, walk.DataEnd - walk.At)), walk.At);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HostError::Last();
    if (n == 0) break;  // shorter now than at its opening
    walk.At += n;
    done = static_cast<uint16_t>(done + n);
  }
  return HostError();
}

}  // namespace

OpenFiles::~OpenFiles() {
  for (std::optional<OpenedFile>& slot : files_)
    if (slot && slot->Fd >= 0) close(slot->Fd);
}

OpenedFile* OpenFiles::Opened(FileHandle file) {
  if (file.Value < FirstHandle) return nullptr;
  size_t index = file.Value - FirstHandle;
  if (index >= files_.size() || !files_[index]) return nullptr;
  return &*files_[index];
}

DosError OpenFiles::Add(OpenedFile&& opened, FileHandle& file) {
  size_t index = 0;
  while (index < files_.size() && files_[index]) ++index;
  if (index + FirstHandle >= 0xFFFF) {
    if (opened.Fd >= 0) close(opened.Fd);
    return DosErr::TooManyOpenFiles;
  }
  if (index == files_.size()) files_.emplace_back();
  files_[index].emplace(std::move(opened));
  file.Value = static_cast<uint16_t>(index + FirstHandle);
  return DosErr::None;
}

void OpenFiles::Drop(OpenedFile& opened) {
  for (std::optional<OpenedFile>& slot : files_) {
    if (!slot || &*slot != &opened) continue;
    if (slot->Fd >= 0) close(slot->Fd);
    slot.reset();
    return;
  }
}

const struct stat* OpenFiles::SourceOf(const OpenedFile& copy) {
  OpenedFile* source = Opened(FileHandle{copy.Like});
  if (source == nullptr || source->Kind == FileKind::Image || source->Kind == FileKind::StandIn) return nullptr;
  return source->StatValid ? &source->Stat : nullptr;
}

const struct stat* OpenFiles::StatOf(OpenedFile& opened) {
  if (!opened.StatValid) {
    if (fstat(opened.Fd, &opened.Stat) != 0) return nullptr;
    opened.StatValid = true;
  }
  return &opened.Stat;
}

HostError OpenFiles::OpenAfterAll(OpenedFile& opened) {
  struct stat st;
  int fd = openat(opened.Dir.Fd(), opened.Rename.Leaf.Text, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (HostError error = KeepIfRegular(fd, st)) return error;
  if (FileId::Of(st) != FileId::Of(opened.Stat)) {
    close(fd);
    return HostError::Errno(EBUSY);
  }
  opened.Fd = fd;
  opened.Kind = FileKind::Plain;
  return HostError();
}

DosError OpenFiles::Read(FileHandle file, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  switch (opened->Kind) {
    case FileKind::Image:
      return images_.Read(*opened->Image, buffer, count, done);
    case FileKind::RenameSource:
      if (CarriesNoBytes(*opened)) {
        size_t size = static_cast<size_t>(opened->Stat.st_size);
        size_t n = opened->Position >= size ? 0 : std::min<size_t>(count, size - opened->Position);
        opened->Position += static_cast<uint32_t>(n);
        done = static_cast<uint16_t>(n);
        return DosErr::None;
      }
      if (HostError error = OpenAfterAll(*opened)) return error.For(dosmap::Op::Read);
      break;
    case FileKind::StandIn:
      return DosErr::InvalidHandle;
    case FileKind::Plain:
    case FileKind::Copy:
      break;
  }
  if (opened->Holes.Holes) {
    if (HostError error = ReadAroundHoles(*opened, static_cast<uint8_t*>(buffer), count, done))
      return error.For(dosmap::Op::Read);
    return DosErr::None;
  }
  for (;;) {
    ssize_t n = read(opened->Fd, buffer, count);
    if (n >= 0) {
      done = static_cast<uint16_t>(n);
      return DosErr::None;
    }
    if (errno != EINTR) return dosmap::FromErrno(errno, dosmap::Op::Read);
  }
}

DosError OpenFiles::Write(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (count == 0) return DosErr::None;
  switch (opened->Kind) {
    case FileKind::Image:
      return images_.Write(*opened->Image, buffer, count, done);
    case FileKind::StandIn:
      // The file itself is renamed: its bytes are already there.
      done = count;
      return DosErr::None;
    case FileKind::RenameSource:
      return DosErr::InvalidHandle;
    case FileKind::Plain:
    case FileKind::Copy:
      break;
  }
  opened->StatValid = false;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  // The copy of a file with holes leaves a hole where its source has one.
  if (opened->Holes.Holes && AllZero(bytes, count)) {
    if (lseek(opened->Fd, count, SEEK_CUR) < 0) return dosmap::FromErrno(errno, dosmap::Op::Write);
    opened->Holes.SizeLeft = true;
    done = count;
    return DosErr::None;
  }
  opened->Holes.SizeLeft = false;
  while (done < count) {
    ssize_t n = write(opened->Fd, bytes + done, count - done);
    if (n > 0) {
      done = static_cast<uint16_t>(done + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full disk is no failure of a write that gives its count: what fit
    // is stored, the count says how much.
    if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return DosErr::None;
    return dosmap::FromErrno(errno, dosmap::Op::Write);
  }
  return DosErr::None;
}

DosError OpenFiles::Seek(FileHandle file, uint32_t position) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  switch (opened->Kind) {
    case FileKind::Image:
      opened->Image->Position = position;
      return DosErr::None;
    case FileKind::RenameSource:
      if (CarriesNoBytes(*opened)) {
        opened->Position = position;
        return DosErr::None;
      }
      if (HostError error = OpenAfterAll(*opened)) return error.For(dosmap::Op::File);
      break;
    case FileKind::StandIn:
      return DosErr::InvalidHandle;
    case FileKind::Plain:
    case FileKind::Copy:
      break;
  }
  if (lseek(opened->Fd, static_cast<off_t>(position), SEEK_SET) < 0) return dosmap::FromErrno(errno, dosmap::Op::File);
  opened->Holes.At = position;
  opened->Holes.HoleEnd = opened->Holes.DataEnd = 0;
  return DosErr::None;
}

DosError OpenFiles::Size(FileHandle file, uint32_t& size) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (opened->Kind == FileKind::Image) {
    size = opened->Image->Size;
    return DosErr::None;
  }
  const struct stat* st = StatOf(*opened);
  if (st == nullptr) return dosmap::FromErrno(errno, dosmap::Op::Read);
  size = st->st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st->st_size);
  return DosErr::None;
}

DosError OpenFiles::Close(OpenedFile& opened) {
  DosError result = DosErr::None;
  if (opened.Kind == FileKind::Image) {
    result = images_.Close(*opened.Image);
  } else if (opened.Fd >= 0) {
    if (close(opened.Fd) != 0 && errno != EINTR) result = dosmap::FromErrno(errno, dosmap::Op::Write);
    opened.Fd = -1;
  }
  Drop(opened);
  return result;
}

DosError OpenFiles::GetTime(FileHandle file, uint32_t& stamp) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (opened->Kind == FileKind::Image) {
    const ImageFile& image = *opened->Image;
    stamp = dostime::Pack(image.TimeSet ? image.NewTime : image.Stat.st_mtime);
    return DosErr::None;
  }
  const struct stat* st = StatOf(*opened);
  if (st == nullptr) return dosmap::FromErrno(errno, dosmap::Op::Read);
  stamp = dostime::Pack(st->st_mtime);
  return DosErr::None;
}

DosError OpenFiles::SetTime(FileHandle file, uint32_t stamp) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  time_t t = dostime::Unpack(stamp);
  switch (opened->Kind) {
    case FileKind::Image:
      opened->Image->TimeSet = true;
      opened->Image->NewTime = t;
      return DosErr::None;
    case FileKind::StandIn:
      // A file renamed keeps its own date, which packs to this one.
      return DosErr::None;
    case FileKind::RenameSource:
    case FileKind::Plain:
    case FileKind::Copy:
      break;
  }
  // A copy given its source's own date keeps the source's exact times, as
  // a rename would: the nanoseconds, and a time before 1980 or after 2107,
  // that the DOS date cannot hold (what the services report of the copy is
  // the same DOS date all the same). Any other date is given as the
  // access time too: some file systems (FUSE views) mishandle a time left
  // as it is, and DOS has no access time.
  const bool copy = opened->Kind == FileKind::Copy;
  struct timespec times[2] = {{copy ? t : 0, copy ? 0 : UTIME_OMIT}, {t, 0}};
  const struct stat* source = copy ? SourceOf(*opened) : nullptr;
  if (source != nullptr && dostime::Pack(source->st_mtime) == stamp) {
    times[0] = source->st_atim;
    times[1] = source->st_mtim;
  }
  opened->StatValid = false;
  if (futimens(opened->Fd, times) != 0) return dosmap::FromErrno(errno, dosmap::Op::Write);
  return DosErr::None;
}
