#include "platform/host/calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void OwnedFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

bool HasHoles(const struct stat& st) { return st.st_blocks * 512 < st.st_size; }

bool Unchanged(const struct stat& then, const struct stat& now) {
  // Every write moves the change time, even one whose writer puts the
  // modification time back afterwards; nothing this program does to a
  // source it copies moves it (it reads the file, nothing more), so a change
  // time that moved is another's hand.
  return FileId::Of(now) == FileId::Of(then) && now.st_size == then.st_size && SameTime(now.st_mtim, then.st_mtim) &&
         SameTime(now.st_ctim, then.st_ctim);
}

HostError MayRemove(int dir, const char* leaf) {
  struct statx at, file;
  if (faccessat(dir, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) return HostError::Last();
  if (statx(dir, "", AT_EMPTY_PATH, STATX_MODE | STATX_UID, &at) != 0) return HostError::Last();
  if (statx(dir, leaf, AT_SYMLINK_NOFOLLOW, STATX_UID, &file) != 0) return HostError::Last();
  constexpr uint64_t Fixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if (((at.stx_attributes | file.stx_attributes) & Fixed) != 0) return HostError::Errno(EPERM);
  static const uid_t me = geteuid();
  if ((at.stx_mode & S_ISVTX) != 0 && me != 0 && file.stx_uid != me && at.stx_uid != me) return HostError::Errno(EPERM);
  return HostError();
}

HostError WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else return HostError::Errno(n < 0 ? errno : ENOSPC);
  }
  return HostError();
}

HostError KeepIfRegular(int& fd, struct stat& st) {
  if (fd < 0) return HostError::Last();
  int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENOENT;
  // F_SETFL sets only the status flags (O_APPEND, O_ASYNC, O_DIRECT,
  // O_NOATIME, O_NONBLOCK), and no caller opens with any of them but
  // O_NONBLOCK: setting none clears it without asking for the rest first.
  if (error == 0 && fcntl(fd, F_SETFL, 0) != 0) error = errno;
  if (error == 0) return HostError();
  close(fd);
  fd = -1;
  return HostError::Errno(error);
}

HostError RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return HostError();
  if (errno != EINVAL && errno != ENOSYS) return HostError::Last();
  // No RENAME_NOREPLACE on this file system: a new link cannot replace a
  // file either, and the old name goes once the new one stands.
  if (linkat(fromDir, from, toDir, to, 0) == 0) {
    if (unlinkat(fromDir, from, 0) == 0) return HostError();
    HostError error = HostError::Last();
    unlinkat(toDir, to, 0);
    return error;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return HostError::Last();
  // Nor links (FAT): the new name is looked up, by the file system's own
  // rules of case, just before a plain rename. A file that another process
  // makes under that name in between is replaced: the one window left.
  struct stat st;
  if (fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return HostError::Errno(EEXIST);
  if (errno != ENOENT) return HostError::Last();
  return RenameOver(fromDir, from, toDir, to);
}

HostError RenameOver(int fromDir, const char* from, int toDir, const char* to) {
  struct stat st;
  if (fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return HostError::Last();
  if (renameat(fromDir, from, toDir, to) != 0) return HostError::Last();
  // Some file systems (FAT through FUSE) date a file anew as they rename
  // it: it gets its own date back.
  struct stat now;
  if (fstatat(toDir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && !SameTime(now.st_mtim, st.st_mtim)) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(toDir, to, times, AT_SYMLINK_NOFOLLOW);
  }
  return HostError();
}

bool InstalledPrefix(std::string& prefix) {
  char* program = realpath("/proc/self/exe", nullptr);
  if (program == nullptr) return false;
  prefix = program;
  free(program);
  for (int up = 0; up < 2; ++up) {
    size_t slash = prefix.rfind('/');
    if (slash == std::string::npos) return false;
    prefix.erase(slash);
  }
  return true;
}
