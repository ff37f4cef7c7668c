#pragma once
// A move across drives whose two directories lie on one host file system:
// one rename, where its result is the copy's. The move engine still copies,
// as it is written to: it opens its source for a move to its target
// (OpenSource), and here the source is then not opened at all (a
// RenameSource), the temporary made for it stands for it (a StandIn), their
// reads and writes carry no bytes, and the temporary takes its name by the
// rename of the source itself. Where the rename could not give the copy's
// result, the file is opened and copied as the engine says.
//
// Its memories: for each directory, once a run, its mount and whether this
// process may make and remove names in it; this process's groups, once; and
// the source whose name went with its rename, from the look that found it
// gone until its deletion is asked for.
#include <sys/types.h>

#include <unordered_map>
#include <vector>

#include "platform/host/lookup.h"
#include "platform/host/open_files.h"

class OneRename {
 public:
  OneRename(Lookup& lookup, OpenFiles& files) : lookup_(lookup), files_(files) {}

  // The source `path` at `place`, reached by `at`, to be moved to
  // `target`: true when it is opened for one rename into `opened`, which
  // takes the lease of its directory.
  bool Open(TextRef path, TextRef target, const Place& place, Reach& at, OpenedFile& opened);
  // A temporary made for `source` in the directory of `place` stands for it.
  static bool StandsFor(const OpenedFile* source, const Place& place);
  // The StandIn's source renamed to `leaf` in the StandIn's directory,
  // replacing a file there only when `replace`.
  HostError Rename(OpenedFile& standIn, const char* leaf, bool replace);
  // After the rename: the index knows the source's name no more, as after a
  // deletion.
  void ForgetSource(const OpenedFile& standIn);

  // The source named `path` (open as `opened`) went with its rename: true,
  // and its deletion, asked for next, has nothing left to do.
  bool Gone(TextRef path, const OpenedFile& opened);
  // A deletion of `path` that the rename has done already.
  bool TakeGone(TextRef path);

 private:
  struct Mount {
    bool TakesRename = false;
    uint64_t Id = 0;
  };
  // Whether a file of `uid` and `gid` keeps its owner when this process
  // copies it.
  bool MayGiveOwner(uid_t uid, gid_t gid);
  // The directory open as `fd`: its mount, and whether this process may make
  // and remove names in it (permissions, an immutable directory, a
  // read-only mount), as the copy's creation and the source's deletion
  // would.
  const Mount& MountOf(const DirIndex& dir, int fd);

  Lookup& lookup_;
  OpenFiles& files_;
  std::unordered_map<const DirIndex*, Mount> mounts_;
  std::vector<gid_t> groups_;
  LongText gone_;
};
