// Open files: handles, reading and writing in units of one byte, sizes and
// times, and the running program's own file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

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
    if (opened.Fd >= 0) close(opened.Fd);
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

DosError HostServices::OpenImage(const std::string& hostPath, FileHandle& file) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return dosmap::FromErrno(errno, dosmap::Op::File);
  OpenedFile opened;
  opened.Image = true;
  opened.HostPath = hostPath;
  DosError result = DosErr::None;
  if (fstat(fd, &opened.Stat) != 0) result = dosmap::FromErrno(errno, dosmap::Op::File);
  else if (!S_ISREG(opened.Stat.st_mode) || ReadOnly(opened.Stat) || TooLarge(opened.Stat)) result = DosErr::AccessDenied;
  if (result == DosErr::None) {
    opened.Data.resize(static_cast<size_t>(opened.Stat.st_size));
    size_t done = 0;
    while (done < opened.Data.size()) {
      ssize_t n = read(fd, opened.Data.data() + done, opened.Data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = dosmap::FromErrno(errno, dosmap::Op::Read);
        break;
      }
      if (n == 0) {
        opened.Data.resize(done);
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  close(fd);
  if (result != DosErr::None) return result;
  opened.StatValid = true;
  return NewHandle(std::move(opened), file);
}

DosError HostServices::CommitImage(OpenedFile& opened) {
  // The program file is replaced whole or not at all: a complete copy beside
  // it, with its mode and owner, synced, then renamed over it.
  BeforeChange(false);
  size_t slash = opened.HostPath.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : opened.HostPath.substr(0, slash);
  std::string base = slash == std::string::npos ? opened.HostPath : opened.HostPath.substr(slash + 1);
  std::string temp = (dir.empty() ? std::string() : dir) + "/." + base + ".XXXXXX";
  // The copy has no name while it is written, so a run killed meanwhile
  // leaves nothing beside the program; it gets one just for the rename.
  // Where the file system has no unnamed files, a named copy does.
  int fd = open(dir.empty() ? "/" : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  bool unnamed = fd >= 0;
  if (!unnamed) fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return dosmap::FromErrno(errno, dosmap::Op::Write);

  int error = WriteAll(fd, opened.Data.data(), opened.Data.size());
  struct stat now;
  if (error == 0 && fstat(fd, &now) != 0) error = errno;
  if (error == 0 && (now.st_uid != opened.Stat.st_uid || now.st_gid != opened.Stat.st_gid) &&
      fchown(fd, opened.Stat.st_uid, opened.Stat.st_gid) != 0)
    error = errno;
  if (error == 0 && fchmod(fd, opened.Stat.st_mode & 07777) != 0) error = errno;
  if (error == 0 && opened.TimeSet) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {opened.NewTime, 0}};
    if (futimens(fd, times) != 0) error = errno;
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  bool named = !unnamed;
  if (error == 0 && unnamed) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (unsigned attempt = 0; !named && attempt < 100; ++attempt) {
      temp.replace(temp.size() - 6, 6, std::to_string(100000 + (getpid() * 100 + attempt) % 900000));
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
        named = true;
      else if (errno != EEXIST)
        break;
    }
    if (!named) error = errno;
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), opened.HostPath.c_str()) != 0) error = errno;
  if (error != 0) {
    if (named) unlink(temp.c_str());
    return dosmap::FromErrno(error, dosmap::Op::Write);
  }
  int dirFd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return DosErr::None;
}

DosError HostServices::OpenFile(TextRef text, FileHandle& file) {
  // Parameter 0 is a host path, and the one host path the program may open.
  const std::string& program = params_.front();
  if (!program.empty() && text.Equals(TextRef(program.data(), static_cast<uint8_t>(std::min<size_t>(program.size(), 255))))) {
    // Refused here, the failure is one that CLONE reports, not one of the close.
    if (DosError error = MayRewriteProgram(program)) return error;
    return OpenImage(program, file);
  }

  Place place;
  if (DosError error = LocateFile(text, place)) return error;
  if (place.Entry->IsDir()) return DosErr::AccessDenied;
  Reach at;
  if (DosError error = ReachOf(place, at)) return error;
  OpenedFile opened;
  int fd = OnlyRegular(OpenLeaf(place, at, O_RDWR | O_NONBLOCK), opened.Stat);
  if (fd < 0) {
    // Some running program: read it, and write it back whole at the close.
    if (errno == ETXTBSY) return OpenImage(place.Dir->HostPathOf->Real + "/" + place.Host(), file);
    return dosmap::FromErrno(errno, dosmap::Op::File);
  }
  opened.Fd = fd;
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
  if (opened->Image) {
    size_t size = opened->Data.size();
    size_t n = opened->Position >= size ? 0 : std::min<size_t>(count, size - opened->Position);
    if (n != 0) std::memcpy(buffer, opened->Data.data() + opened->Position, n);
    opened->Position += static_cast<uint32_t>(n);
    done = static_cast<uint16_t>(n);
    return DosErr::None;
  }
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
    size_t end = static_cast<size_t>(opened->Position) + count;
    if (end > 0xFFFFFFFFu) return DosErr::DiskWrite;
    if (end > opened->Data.size()) opened->Data.resize(end);
    std::memcpy(opened->Data.data() + opened->Position, buffer, count);
    opened->Position = static_cast<uint32_t>(end);
    opened->Dirty = true;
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
  if (lseek(opened->Fd, static_cast<off_t>(position), SEEK_SET) < 0) return dosmap::FromErrno(errno, dosmap::Op::File);
  opened->At = position;
  opened->HoleEnd = opened->DataEnd = 0;
  return DosErr::None;
}

DosError HostServices::FileSize(FileHandle file, uint32_t& size) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr) return DosErr::InvalidHandle;
  if (opened->Image) {
    size = static_cast<uint32_t>(opened->Data.size());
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
    if (opened->Dirty || opened->TimeSet) result = CommitImage(*opened);
  } else if (close(opened->Fd) != 0 && errno != EINTR) {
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
  opened->StatValid = false;
  // A copy gets the date as its access time too: some file systems (FUSE
  // views) mishandle a time left as it is, and DOS has no access time.
  struct timespec times[2] = {{opened->Temporary ? t : 0, opened->Temporary ? 0 : UTIME_OMIT}, {t, 0}};
  if (futimens(opened->Fd, times) != 0) return dosmap::FromErrno(errno, dosmap::Op::Write);
  return DosErr::None;
}
