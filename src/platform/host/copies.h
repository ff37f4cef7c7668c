#pragma once
// The copy of a file to another drive, or between the host file systems
// that one drive spans: written as a temporary beside its target (beside.h)
// with what it can keep of its source's attributes, then given the target's
// name. Onto a disk it is synced first, on its own or, while a search is
// open, with the others of its group (WaitingCopies); a file system in
// memory has no disk to reach.
//
// Its memory: for each target directory, once a run, whether a new file
// there takes a default ACL.
#include <sys/stat.h>

#include <unordered_map>

#include "platform/host/across.h"
#include "platform/host/console.h"
#include "platform/host/disk_kinds.h"
#include "platform/host/lookup.h"
#include "platform/host/notes.h"
#include "platform/host/open_files.h"
#include "platform/host/waiting.h"

class Copies {
 public:
  Copies(Lookup& lookup, OpenFiles& files, OneRename& rename, WaitingCopies& waiting, Console& console,
         DiskKinds& disks, Notes& notes)
      : lookup_(lookup), files_(files), rename_(rename), waiting_(waiting), console_(console), disks_(disks),
        notes_(notes) {}

  DosError Create(TextRef target, FileHandle like, FileHandle& file);
  // `together`: more files follow (a search is open), so that the copy may
  // wait for one commit with theirs.
  DosError Keep(FileHandle file, TextRef target, bool together);
  DosError Discard(FileHandle file);
  // Removes the named temporaries still open, as the process ends.
  void DropAll();

  // A file moved between the host file systems that one drive spans, or a
  // link within a drive moved as its file: a copy beside the target, then
  // its rename, then the source unlinked. `name` is the target's DOS path.
  HostError MoveAcross(const Place& source, const Reach& from, const Place& target, const Reach& to, TextRef name,
                       bool replace);

 private:
  DosError Name(OpenedFile& opened, TextRef target, bool onDisk, bool together);
  // Closes a copy's temporary, removes what is left of it, frees its handle.
  void Drop(OpenedFile& opened);
  // The directory open as `fd` gives a new file a default ACL.
  bool InheritsAcl(const DirIndex& dir, int fd);

  Lookup& lookup_;
  OpenFiles& files_;
  OneRename& rename_;
  WaitingCopies& waiting_;
  Console& console_;
  DiskKinds& disks_;
  Notes& notes_;
  std::unordered_map<const DirIndex*, bool> defaultAcl_;
};
