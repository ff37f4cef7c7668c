#pragma once
// The copies of a run over many files that are written but not yet known to
// be on the disk, each with the source that goes once it is. They wait
// without their names: a name that reached the disk before its data would
// show a short or empty file after a power cut, and nothing but a sync
// orders the two on a file system that orders nothing itself (ext4 with
// data=writeback; with delayed allocation, any of them for a name that a
// journal commit takes before the data is written). So a commit is: one
// sync of the target's file system for the data of them all, then each
// copy given its name, one more sync for the names, and only then are
// their sources deleted (Commit). A group holds at most 1,024 copies (each
// sync of a busy disk may take tens of milliseconds), or the bytes a disk
// writes in about a second, or as many descriptors as the process may keep
// open beside its own, all on one file system; it is committed before a
// copy that would not fit joins it, before a move that does not wait,
// before a question, and at every end of the run.
//
// From its first copy on, the run's lines are held (HeldLines): a commit
// that finds every move done releases them; one that finds a move that did
// not happen ends the run at that file, as its failure at the time would
// have (the program hears of it from Finish, which cuts the transcript back
// to where it stood then), takes back the moves after it (but a copy that
// replaced a file) and keeps their sources.
//
// A signal that ends the process commits the group from its handler, so the
// group is plain memory: an entry's count is published once its copy is
// named, its source once it is to go.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/host/beside.h"
#include "platform/host/calls.h"
#include "platform/host/console.h"
#include "platform/host/dir_index.h"
#include "platform/host/dos_names.h"
#include "platform/host/notes.h"
#include "platform/host/place.h"

struct WaitingCopy {
  // The copy: open, unnamed (or under its hidden name) until the commit
  // names it; taken back if the disk cannot take it.
  int Fd = -1;
  char TempLeaf[HiddenNameMax] = {};
  int TargetDir = -1;
  char TargetLeaf[NameKey::Max + 1] = {};
  FileId Copy;
  bool Replaced = false;  // it takes the place of a file of that name
  bool Named = false;     // by the commit under way
  // Where standard output stood as the copy was kept, and as its source's
  // deletion was asked for: a move that does not happen ends the run's
  // transcript there, as its failure at the time would have.
  size_t KeptAt = 0;
  size_t DeleteAt = 0;
  // The source as it was found just before its deletion was asked for;
  // its directory is published last.
  std::atomic<int> SourceDir{-1};
  char SourceLeaf[NameKey::Max + 1] = {};
  struct stat Source = {};
  // Both as DOS names, for the lines that say what could not be done.
  char SourcePath[PathText::Max + 1] = {};
  char TargetPath[PathText::Max + 1] = {};
};

struct WaitingGroup {
  static constexpr size_t Capacity = 1024;
  static constexpr uint64_t MaxBytes = 64ull << 20;
  // The first copy's descriptor: syncfs commits its whole file system.
  std::atomic<int> SyncFd{-1};
  dev_t Device = 0;
  uint64_t Bytes = 0;
  std::atomic<size_t> Count{0};
  // Once a commit has failed: where standard output is cut back to, and the
  // failure there (its code and file), written before the cut.
  std::atomic<size_t> Cut{SIZE_MAX};
  StatusCode CutCode = Status::Done;
  const char* CutName = nullptr;
  int64_t StartedNs = 0;  // when its first copy joined (on a terminal)
  // Made for the first copy that waits: a run within a drive, or to a
  // file system in memory, has no use for it.
  std::unique_ptr<WaitingCopy[]> Entries;
};

// A copy written and dated, as it joins the group.
struct JoiningCopy {
  DirLease Dir;  // its directory's, held until the commit
  int Fd = -1;   // taken over
  const char* TempLeaf = "";  // its hidden name, where it has one (taken over)
  FileId Copy;
  const char* Leaf = nullptr;  // the name it is to take in Dir
  TextRef Target;  // its DOS name
  bool Replaced = false;
  struct stat Source = {};  // its source as opened
};

class WaitingCopies {
 public:
  WaitingCopies(Console& console, Notes& notes) : console_(console), notes_(notes) {}

  // A copy onto `device` cannot join the group as it stands: it is full, or
  // on another file system.
  bool MustCommitBefore(dev_t device) const;
  void Join(JoiningCopy copy);
  bool Any() const { return group_.Count.load() != 0; }
  // The last copy joined is of the file `source`, and its source's deletion
  // has not been asked for.
  bool WaitsFor(FileId source) const;
  // The last copy's source is to go at the commit: found as `st` in the
  // directory lent by `at`, its DOS path `path`.
  void HoldBackDeletion(Reach& at, TextRef path, const struct stat& st);

  // Syncs the group's file system, then deletes the sources; each thing not
  // done is one line on standard error. False when a move did not happen,
  // which the program hears of from Finish; until then nothing more
  // changes, as every caller ends the run on it.
  bool Commit();
  // Commits; true when a move did not happen, with what the program is to
  // end the run with, the transcript cut back to where it stood at it.
  bool Finish(UnfinishedMove& failed);
  // On a terminal, the lines held for a commit do not wait long, nor
  // through the copy of a large file (`next`, the source about to be copied).
  bool HoldsScreenTooLong(const struct stat* next) const;

  WaitingGroup& ForSignals() { return group_; }
  // What a commit from a signal handler leaves the transcript with: where
  // it is cut back to (SIZE_MAX: nowhere), and the failure it ends there
  // with, as the run would have ended at that file (WriteFailed for the
  // copy `Name`, CannotDelete for the source `Name`).
  struct Ending {
    size_t Cut = SIZE_MAX;
    StatusCode Code = Status::Done;
    const char* Name = nullptr;
  };
  // From a signal handler: commits the group `group` (its sources deleted
  // once its copies are synced, else its copies taken back) by calls that a
  // handler may make.
  static Ending SettleOnSignal(WaitingGroup* group);

 private:
  // The move at which a failed commit ended the run, while the program has
  // not heard of it (the group's cut of the transcript is set until then).
  bool Unfinished() const { return group_.Cut.load() != SIZE_MAX; }

  Console& console_;
  Notes& notes_;
  // How many copies a group may keep open: 0 until the first joins.
  size_t openLimit_ = 0;
  WaitingGroup group_;
  HeldLines held_;
  std::vector<DirLease> leases_;
  UnfinishedMove unfinished_;
};
