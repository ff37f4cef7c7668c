#pragma once
// What every component of the host layer shares: a file's identity, the one
// way a failure is returned, a descriptor that closes itself, and the host
// calls that several components make alike. No state.
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/dos_services.h"
#include "platform/host/errno_map.h"

// A file's identity on the host. Two names of one file (two drives over one
// directory, a link, a second hard link) share it; a file put in another's
// place does not.
struct FileId {
  dev_t Dev = 0;
  ino_t Ino = 0;

  static FileId Of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
  bool operator==(const FileId& other) const { return Dev == other.Dev && Ino == other.Ino; }
  bool operator!=(const FileId& other) const { return !(*this == other); }
};

// A failure in the host layer: the errno a host call failed with, or a
// refusal by the layer's own rule (a DOS error that no errno stands
// behind). Which DOS error an errno becomes depends on what the call was
// doing, so it is decided where the failure reaches the program (For).
class [[nodiscard]] HostError {
 public:
  constexpr HostError() = default;
  static HostError Errno(int error) { return HostError(error, DosErr::None); }
  // The errno of the host call that just failed.
  static HostError Last() { return Errno(errno); }
  static HostError Refused(DosError code) { return HostError(0, code); }

  explicit operator bool() const { return errno_ != 0 || refused_ != DosErr::None; }
  int Error() const { return errno_; }
  DosError For(dosmap::Op op) const { return refused_ != DosErr::None ? refused_ : dosmap::FromErrno(errno_, op); }

 private:
  HostError(int error, DosError refused) : errno_(error), refused_(refused) {}
  int errno_ = 0;
  DosError refused_ = DosErr::None;
};

// A descriptor that is closed when it goes out of scope, unless released.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Fewer blocks than its size needs: the file has holes.
bool HasHoles(const struct stat& st);

// The same file, with the size, modification time and change time it had
// when `then` was taken.
bool Unchanged(const struct stat& then, const struct stat& now);

// Whether this process may remove the name `leaf` from the directory open
// as `dir`, as an unlink would decide it: the directory open to its changes
// (permissions, a read-only mount, an immutable directory), neither it nor
// the file immutable or append-only, and a sticky directory's rule for a
// file of another's.
HostError MayRemove(int dir, const char* leaf);

// All of `size` bytes written, by calls that a signal handler may make
// (ENOSPC for a write that stores nothing).
HostError WriteAll(int fd, const void* data, size_t size);

// PREFIX of the running program installed as PREFIX/bin/tarvex, from its
// real path ("" for the root); false where that path cannot be told.
bool InstalledPrefix(std::string& prefix);

// A descriptor opened with O_NONBLOCK, so that a FIFO or a device put in a
// file's place cannot hold the open, kept only when it is a regular file,
// and then with O_NONBLOCK cleared; `st` is its status. On failure `fd` is
// closed and -1 (ENOENT: not a regular file).
HostError KeepIfRegular(int& fd, struct stat& st);

// Renames `from` to `to`, each relative to its directory's descriptor,
// never over an existing file (EEXIST), on any file system: by
// RENAME_NOREPLACE, else by a link and an unlink, else by a look and a plain
// rename. On failure `from` is still in place.
HostError RenameNoReplace(int fromDir, const char* from, int toDir, const char* to);
// The same, replacing a file of the new name, in one rename; the file keeps
// its date even where the file system would change it.
HostError RenameOver(int fromDir, const char* from, int toDir, const char* to);
