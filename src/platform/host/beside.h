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

// A new file in `dir` that no listing shows: without a name where the file
// system allows it, else under a hidden name, left in `leaf`. It is made
// with the permission bits `mode`, as far as the umask leaves them.
int NewTemporary(int dir, mode_t mode, std::string& leaf);

// Gives the temporary open as `fd` the name `name` in `dir`, replacing a file
// of that name only when `replace` says so: one rename, so that a failure
// leaves the old file as it was. On failure the temporary has no name left.
int NameTemporary(int fd, int dir, std::string& leaf, const char* name, bool replace);

// What is left of a temporary that takes no name: its hidden name goes.
void AbandonTemporary(int dir, std::string& leaf);

// The data of the file open as `fd` on the disk; the names of the
// directory `dir` on the disk. 0 or the errno of the failure.
int SyncData(int fd);
int SyncNames(int dir);

// The bytes of `in` from its position on into `out` at its position: all of
// them (`length` < 0) or `length` of them.
int CopyBytes(int in, int out, off_t length);
// The whole of `in`, whose status is `st`, into `out`, both from their
// start: a file with holes by its data ranges, so that a hole stays one.
int CopyData(int in, int out, const struct stat& st);

// The named temporary being written (where the file system has no unnamed
// files), for a signal that ends the process: held from its creation until
// it has its name or is gone.
void HoldNamedTemporary(int dir, const char* name);
void ReleaseNamedTemporary();
// From a signal handler: removes it, by calls that a handler may make.
void RemoveNamedTemporary();
