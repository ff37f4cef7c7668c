// Open files: handles, reading and writing in units of one byte, sizes and
// times, and the running program's own file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/attributes.h"
#include "platform/host/beside.h"
#include "platform/host/dos_time.h"
#include "platform/host/errno_map.h"
#include "platform/host/host_services.h"

namespace {

// DOS hands out 0 to 4 to the standard devices; files start above them.
constexpr uint16_t FirstHandle = 5;

// A file larger than the buffer pool is copied in several passes.
constexpr off_t LargeFile = 1 << 20;

bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// A DOS file is at most 4 GiB - 1 long. A longer one would be copied short
// and then deleted, so the program may not open it at all.
bool TooLarge(const struct stat& st) { return st.st_size > 0xFFFFFFFFLL; }

bool AllZero(const uint8_t* bytes, size_t count) {
  return count != 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0;
}

}  // namespace

int OnlyRegular(int fd, struct stat& st) {
  if (fd < 0) return -1;
  int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENOENT;
  int flags = error == 0 ? fcntl(fd, F_GETFL) : -1;
  if (error == 0 && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) error = errno;
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

bool HasHoles(const struct stat& st) { return st.st_blocks * 512 < st.st_size; }

HostServices::OpenedFile* HostServices::Opened(FileHandle file) {
  if (file.Value < FirstHandle) return nullptr;
  size_t index = file.Value - FirstHandle;
  if (index >= files_.size() || !files_[index].InUse) return nullptr;
  return &files_[index];
}

DosError HostServices::NewHandle(OpenedFile&& opened, FileHandle& file) {
  opened.InUse = true;
  size_t index = 0;
  while (index < files_.size() && files_[index].InUse) ++index;
  if (index + FirstHandle >= 0xFFFF) {
    if (opened.Image) CloseImage(opened);
    else if (opened.Fd >= 0) close(opened.Fd);
    return DosErr::TooManyOpenFiles;
  }
  if (index == files_.size()) files_.emplace_back();
  files_[index] = std::move(opened);
  file.Value = static_cast<uint16_t>(index + FirstHandle);
  return DosErr::None;
}

const struct stat* HostServices::StatOf(OpenedFile& opened) {
  if (!opened.StatValid) {
    if (fstat(opened.Fd, &opened.Stat) != 0) return nullptr;
    opened.StatValid = true;
  }
  return &opened.Stat;
}

DosError HostServices::OpenImage(int dir, const char* leaf, int fd, TextRef name, FileHandle& file) {
  OpenedFile opened;
  opened.Image = true;
  opened.ImageDir = dir;
  opened.Fd = OnlyRegular(fd, opened.Stat);
  DosError result = DosErr::None;
  if (opened.Fd < 0)
    result = dosmap::FromErrno(errno, dosmap::Op::File);
  else if (ReadOnly(opened.Stat) || TooLarge(opened.Stat))
    result = DosErr::AccessDenied;
  if (result != DosErr::None) {
    CloseImage(opened);
    return result;
  }
  opened.ImageLeaf = leaf;
  opened.ImageName.assign(name.Data, name.Length);
  opened.Size = static_cast<uint32_t>(opened.Stat.st_size);
  opened.StatValid = true;
  return NewHandle(std::move(opened), file);
}

DosError HostServices::ReadImage(OpenedFile& opened, void* buffer, uint16_t count, uint16_t& done) {
  // The file as it lies (nothing past its end but what writes put there),
  // then each change over it in the order it was made.
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const uint32_t from = opened.Position;
  const uint32_t n = from >= opened.Size ? 0 : std::min<uint32_t>(count, opened.Size - from);
  const uint32_t stored = static_cast<uint32_t>(
      std::clamp<off_t>(opened.Stat.st_size - static_cast<off_t>(from), 0, static_cast<off_t>(n)));
  uint32_t got = 0;
  while (got < stored) {
    ssize_t r = pread(opened.Fd, bytes + got, stored - got, static_cast<off_t>(from) + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return dosmap::FromErrno(errno, dosmap::Op::Read);
    if (r == 0) break;
    got += static_cast<uint32_t>(r);
  }
  std::memset(bytes + got, 0, n - got);
  for (const OpenedFile::ImageChange& change : opened.Changes) {
    uint64_t start = std::max<uint64_t>(change.At, from);
    uint64_t end = std::min<uint64_t>(change.At + change.Bytes.size(), from + n);
    if (start < end) std::memcpy(bytes + (start - from), change.Bytes.data() + (start - change.At), end - start);
  }
  opened.Position = from + n;
  done = static_cast<uint16_t>(n);
  return DosErr::None;
}

DosError HostServices::CommitImage(OpenedFile& opened) {
  // The program file is replaced whole or not at all, as a copy replaces
  // its target: the file as it lies with its changes, written beside it,
  // then given its name over it.
  BeforeChange(false);
  hostattr::Source attributes;
  hostattr::Read(opened.Fd, opened.Stat, attributes);
  const int dir = opened.ImageDir;
  std::string temp;
  int out = NewTemporary(dir, hostattr::CreationMode(attributes), temp);
  int error = out < 0 ? errno : 0;
  struct stat made;
  if (error == 0 && fstat(out, &made) != 0) error = errno;
  if (error == 0) error = CopyData(opened.Fd, out, opened.Stat);
  for (const OpenedFile::ImageChange& change : opened.Changes) {
    if (error == 0 && lseek(out, change.At, SEEK_SET) < 0) error = errno;
    if (error == 0) error = WriteAll(out, change.Bytes.data(), change.Bytes.size());
  }
  unsigned lost = 0;
  std::string lostNames;
  if (error == 0)
    error = hostattr::Give(opened.Fd, out, made, attributes, hostattr::HasDefaultAcl(dir), lost, lostNames);
  if (error == 0 && opened.TimeSet) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {opened.NewTime, 0}};
    if (futimens(out, times) != 0) error = errno;
  }
  const bool onDisk = error == 0 && OnDisk(made.st_dev, out);
  if (error == 0 && onDisk) error = SyncData(out);
  if (error == 0) error = NameTemporary(out, dir, temp, opened.ImageLeaf.c_str(), true);
  if (error == 0 && onDisk) error = SyncNames(dir);
  AbandonTemporary(dir, temp);
  if (out >= 0 && close(out) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) return dosmap::FromErrno(error, dosmap::Op::Write);
  SayNotKept(TextRef(opened.ImageName.data(), static_cast<uint8_t>(std::min<size_t>(opened.ImageName.size(), 255))),
             lost, lostNames);
  return DosErr::None;
}

void HostServices::CloseImage(OpenedFile& opened) {
  if (opened.Fd >= 0) close(opened.Fd);
  if (opened.ImageDir >= 0) close(opened.ImageDir);
  opened.Fd = opened.ImageDir = -1;
}

DosError HostServices::OpenFile(TextRef text, FileHandle& file) {
  // Parameter 0 is a host path, and the one host path the program may open.
  const std::string& program = params_.front();
  if (!program.empty() && text.Equals(TextRef(program.data(), static_cast<uint8_t>(std::min<size_t>(program.size(), 255))))) {
    // Refused here, the failure is one that CLONE reports, not one of the close.
    if (DosError error = MayRewriteProgram(program)) return error;
    // Its directory by its path, where the copy that replaces it is made.
    const size_t slash = program.rfind('/');
    const std::string dirPath = slash == std::string::npos ? "." : slash == 0 ? "/" : program.substr(0, slash);
    const char* leaf = program.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    int dir = open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int fd = dir < 0 ? -1 : openat(dir, leaf, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return OpenImage(dir, leaf, fd, text, file);
  }

  Place place;
  if (DosError error = LocateFile(text, place)) return error;
  if (place.Entry->IsDir()) return DosErr::AccessDenied;
  Reach at;
  if (DosError error = ReachOf(place, at)) return error;
  OpenedFile opened;
  // A move across drives on one file system is one rename, where it can be.
  if (OpenForRename(text, place, at, opened)) {
    if (int error = Recognise(place, opened.Stat)) return dosmap::FromErrno(error, dosmap::Op::File);
    return NewHandle(std::move(opened), file);
  }
  int fd = OnlyRegular(OpenLeaf(place, at, O_RDWR | O_NONBLOCK), opened.Stat);
  if (fd < 0) {
    // Some running program: read where it lies, and replaced whole at the
    // close, in its directory within the drive.
    if (errno == ETXTBSY) {
      int dir = fcntl(at.Dir, F_DUPFD_CLOEXEC, 0);
      int image = dir < 0 ? -1 : OpenLeaf(place, at, O_RDONLY | O_NONBLOCK);
      return OpenImage(dir, at.Name(), image, text, file);
    }
    return dosmap::FromErrno(errno, dosmap::Op::File);
  }
  opened.Fd = fd;
  if (int error = Recognise(place, opened.Stat)) {
    close(fd);
    return dosmap::FromErrno(error, dosmap::Op::File);
  }
  // Read-only is the layer's own rule, so that it holds for root too.
  if (ReadOnly(opened.Stat) || TooLarge(opened.Stat)) {
    close(fd);
    return DosErr::AccessDenied;
  }
  // A large file is read straight through, pass after pass: ask for the
  // longer read-ahead.
  if (opened.Stat.st_size >= LargeFile) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  opened.Holes = HasHoles(opened.Stat);
  opened.StatValid = true;
  return NewHandle(std::move(opened), file);
}

DosError HostServices::ReadFile(FileHandle file, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (opened->Image) return ReadImage(*opened, buffer, count, done);
  if (opened->Unopened && opened->Paired) {
    // Read for a temporary that takes no bytes: the file itself is renamed.
    size_t size = static_cast<size_t>(opened->Stat.st_size);
    size_t n = opened->Position >= size ? 0 : std::min<size_t>(count, size - opened->Position);
    opened->Position += static_cast<uint32_t>(n);
    done = static_cast<uint16_t>(n);
    return DosErr::None;
  }
  if (int error = opened->Unopened ? OpenAfterAll(*opened) : 0) return dosmap::FromErrno(error, dosmap::Op::Read);
  if (opened->Holes) {
    if (int error = ReadAroundHoles(*opened, static_cast<uint8_t*>(buffer), count, done))
      return dosmap::FromErrno(error, dosmap::Op::Read);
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

int HostServices::ReadAroundHoles(OpenedFile& opened, uint8_t* buffer, uint16_t count, uint16_t& done) {
  // A hole reads as zeros without the kernel; data is read where it lies.
  const off_t size = opened.Stat.st_size;
  while (done < count && opened.At < size) {
    off_t want = count - done;
    if (opened.At < opened.HoleEnd) {
      off_t n = std::min(want, opened.HoleEnd - opened.At);
      std::memset(buffer + done, 0, static_cast<size_t>(n));
      opened.At += n;
      done = static_cast<uint16_t>(done + n);
      continue;
    }
    if (opened.At >= opened.DataEnd) {
      // No data after here is a hole to the end; a file system that cannot
      // tell has data all the way.
      off_t data = lseek(opened.Fd, opened.At, SEEK_DATA);
      if (data < 0) data = errno == ENXIO ? size : opened.At;
      if (data > opened.At) {
        opened.HoleEnd = data;
        continue;
      }
      off_t hole = lseek(opened.Fd, opened.At, SEEK_HOLE);
      opened.DataEnd = hole > opened.At ? hole : size;
    }
    ssize_t n = pread(opened.Fd, buffer + done, static_cast<size_t>(std::min(want, opened.DataEnd - opened.At)), opened.At);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;  // shorter now than at its opening
    opened.At += n;
    done = static_cast<uint16_t>(done + n);
  }
  return 0;
}

DosError HostServices::WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (count == 0) return DosErr::None;
  if (opened->Image) {
    uint64_t end = static_cast<uint64_t>(opened->Position) + count;
    if (end > 0xFFFFFFFFu) return DosErr::DiskWrite;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    opened->Changes.push_back({opened->Position, std::vector<uint8_t>(bytes, bytes + count)});
    opened->Position = static_cast<uint32_t>(end);
    opened->Size = std::max(opened->Size, opened->Position);
    done = count;
    return DosErr::None;
  }
  if (opened->Renames) {
    // A temporary that stands for its source renamed takes no bytes.
    done = count;
    return DosErr::None;
  }
  opened->StatValid = false;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  // The copy of a file with holes leaves a hole where its source has one.
  if (opened->Holes && AllZero(bytes, count)) {
    if (lseek(opened->Fd, count, SEEK_CUR) < 0) return dosmap::FromErrno(errno, dosmap::Op::Write);
    opened->SizeLeft = true;
    done = count;
    return DosErr::None;
  }
  opened->SizeLeft = false;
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

DosError HostServices::SeekFile(FileHandle file, uint32_t position) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (opened->Image) {
    opened->Position = position;
    return DosErr::None;
  }
  if (opened->Unopened && opened->Paired) {
    opened->Position = position;
    return DosErr::None;
  }
  if (int error = opened->Unopened ? OpenAfterAll(*opened) : 0) return dosmap::FromErrno(error, dosmap::Op::File);
  if (lseek(opened->Fd, static_cast<off_t>(position), SEEK_SET) < 0) return dosmap::FromErrno(errno, dosmap::Op::File);
  opened->At = position;
  opened->HoleEnd = opened->DataEnd = 0;
  return DosErr::None;
}

DosError HostServices::FileSize(FileHandle file, uint32_t& size) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (opened->Image) {
    size = opened->Size;
    return DosErr::None;
  }
  const struct stat* st = StatOf(*opened);
  if (st == nullptr) return dosmap::FromErrno(errno, dosmap::Op::Read);
  size = st->st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st->st_size);
  return DosErr::None;
}

DosError HostServices::CloseFile(FileHandle file) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (opened->Temporary) return DiscardTemporary(file);
  DosError result = DosErr::None;
  if (opened->Image) {
    if (!opened->Changes.empty() || opened->TimeSet) result = CommitImage(*opened);
    CloseImage(*opened);
  } else if (opened->Fd >= 0 && close(opened->Fd) != 0 && errno != EINTR) {
    result = dosmap::FromErrno(errno, dosmap::Op::Write);
  }
  *opened = OpenedFile();
  return result;
}

DosError HostServices::GetFileTime(FileHandle file, uint32_t& stamp) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (opened->Image) {
    stamp = dostime::Pack(opened->TimeSet ? opened->NewTime : opened->Stat.st_mtime);
    return DosErr::None;
  }
  const struct stat* st = StatOf(*opened);
  if (st == nullptr) return dosmap::FromErrno(errno, dosmap::Op::Read);
  stamp = dostime::Pack(st->st_mtime);
  return DosErr::None;
}

DosError HostServices::SetFileTime(FileHandle file, uint32_t stamp) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  time_t t = dostime::Unpack(stamp);
  if (opened->Image) {
    opened->TimeSet = true;
    opened->NewTime = t;
    return DosErr::None;
  }
  // A file renamed keeps its own date, which packs to this one.
  if (opened->Renames) return DosErr::None;
  opened->StatValid = false;
  // A copy gets the date as its access time too: some file systems (FUSE
  // views) mishandle a time left as it is, and DOS has no access time.
  struct timespec times[2] = {{opened->Temporary ? t : 0, opened->Temporary ? 0 : UTIME_OMIT}, {t, 0}};
  if (futimens(opened->Fd, times) != 0) return dosmap::FromErrno(errno, dosmap::Op::Write);
  return DosErr::None;
}
