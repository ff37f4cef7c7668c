#pragma once
// A file written beside its name and given the name only once it is
// complete: the copy of a move to another drive or host file system, and the
// running program's own file that CLONE changes. Nothing the user has is
// written in place, so an end at any moment leaves the old file whole. The
// rules, one for every such file:
// - It is written as a temporary in the directory of its name that no
//   listing shows and no user file can be: unnamed where the file system has
//   unnamed files, else under a name that no DOS name can spell, which a
//   signal that ends the process removes.
// - It is made writable by its maker alone, and given its model's owner,
//   mode, ACL and extended attributes once it is written (hostattr::Give: an
//   owner the process may not give is no failure, and then no set-id bit is
//   given either).
// - Its data reaches the disk before it takes the name, and the name before
//   anything that counts on it (a file system in memory has no disk).
// - It takes the name in one rename, over the old file or never over one.
#include <sys/stat.h>

#include <string>

#include "platform/host/calls.h"

// A new file in `dir` that no listing shows, open as `fd`: without a name
// where the file system allows it, else under a hidden name, left in
// `leaf`. It is made with the permission bits `mode`, as far as the umask
// leaves them.
HostError NewTemporary(int dir, mode_t mode, int& fd, std::string& leaf);

// Gives the temporary open as `fd` the name `name` in `dir`, replacing a file
// of that name only when `replace` says so: one rename, so that a failure
// leaves the old file as it was. On failure the temporary has no name left.
HostError NameTemporary(int fd, int dir, std::string& leaf, const char* name, bool replace);
// The same by calls that a signal handler may make, its hidden name (if it
// has one) in `leaf`, which is emptied.
constexpr size_t HiddenNameMax = 40;
HostError GiveName(int fd, int dir, char (&leaf)[HiddenNameMax], const char* name, bool replace);

// What is left of a temporary that takes no name: its hidden name goes.
void AbandonTemporary(int dir, std::string& leaf);

// The data of the file open as `fd` on the disk; the names of the
// directory `dir` on the disk.
HostError SyncData(int fd);
HostError SyncNames(int dir);

// The bytes of `in` from its position on into `out` at its position: all of
// them (`length` < 0) or `length` of them.
HostError CopyBytes(int in, int out, off_t length);
// The whole of `in`, whose status is `st`, into `out`, both from their
// start: a file with holes by its data ranges, so that a hole stays one.
HostError CopyData(int in, int out, const struct stat& st);

// A whole file written beside the name it is to take, in the order the
// rules above give: begun as a temporary, written by its owner, then named
// (its data synced first and its directory after, where `onDisk`). What is
// left of it goes when it does, whatever happened.
class CopyBeside {
 public:
  explicit CopyBeside(int dir) : dir_(dir) {}
  ~CopyBeside();
  CopyBeside(const CopyBeside&) = delete;
  CopyBeside& operator=(const CopyBeside&) = delete;

  HostError Begin(mode_t mode);
  int Fd() const { return out_.Get(); }
  // Its status as made.
  const struct stat& Made() const { return made_; }
  // Its data on the disk, where it has one to reach.
  HostError Sync(bool onDisk) { return onDisk ? SyncData(out_.Get()) : HostError(); }
  HostError Name(const char* name, bool replace);
  bool Named() const { return named_; }
  // Its name on the disk.
  HostError SyncName(bool onDisk) { return onDisk ? SyncNames(dir_) : HostError(); }

 private:
  int dir_;
  OwnedFd out_;
  std::string temp_;
  struct stat made_ = {};
  bool named_ = false;
};

// The named temporary being written (where the file system has no unnamed
// files), for a signal that ends the process: held from its creation until
// it has its name or is gone.
void HoldNamedTemporary(int dir, const char* name);
void ReleaseNamedTemporary();
// From a signal handler: removes it, by calls that a handler may make.
void RemoveNamedTemporary();
