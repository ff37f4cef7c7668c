#pragma once
// DOS paths looked up in the directory index: a path walked from its drive's
// root to the directory that holds its last name, that name's entry, and the
// directory's descriptor lent for a call on it. A name is visible as the
// index says, and a link only while it leads inside its drive.
//
// Its memories, the last two full paths located, the last two directories
// walked to and the last two full paths made current, hold as IndexReading
// (dir_index.h) says: while no table they read has changed. Only a full
// path ("X:\...") means the same whatever the current directories (a bare
// name is looked for as the full path through the current directory); a
// walk is remembered only for as long as this drive's walk spelt its
// directory's host path out last.
#include <sys/stat.h>

#include <string>

#include "platform/host/calls.h"
#include "platform/host/dir_index.h"
#include "platform/host/drive_map.h"
#include "platform/host/notes.h"
#include "platform/host/place.h"
#include "platform/host/seen_files.h"

class Lookup {
 public:
  Lookup(DriveMap& drives, IndexStore& index, Notes& notes, SeenFiles& seen)
      : drives_(drives), index_(index), notes_(notes), seen_(seen) {}

  // DriveMap::Parse, and a typed name that DOS would cut to 8.3 refused
  // when its uncut name is an entry of the host directory that would hold
  // it: the user meant that file, not the one the cut name leads to.
  DosError Parse(TextRef text, bool lastIsFile, bool wildcards, DosPath& out);
  // The directory at `parts` below the drive's root; `read`, when given,
  // gets the tables the walk looked names up in.
  DosError Walk(Drive& drive, const NameKey* parts, size_t count, DirIndex*& dir, IndexReading* read = nullptr);
  DosError Locate(TextRef text, bool lastIsFile, Place& out);
  // The existing entry a file's path names: 3 for a path that ends at a
  // drive's root, 2 for a name that is not there.
  static DosError Existing(const Place& place);
  DosError LocateFile(TextRef text, Place& out);
  // The source of a rename or replace, an existing file, and its new place
  // on the same drive (17 on another).
  DosError LocatePair(TextRef from, TextRef to, Place& source, Place& target);
  DosError ReachOf(const Place& place, Reach& at);

  // The place's last name opened with `flags`, never outside its drive: a
  // link by the whole walk from the drive's directory, which the kernel
  // holds inside it, and kept only when it reached what the link in the
  // lent directory leads to; any other name in its directory, not followed.
  HostError OpenLeaf(const Place& place, const Reach& at, int flags, int& fd, mode_t mode = 0);
  // Its status, the same way; ENOENT for a file that is not the one seen
  // there before an answer (SeenFiles).
  HostError StatLeaf(const Place& place, const Reach& at, struct stat& st);
  // The same check for a name about to be renamed, replaced or named over:
  // its status is taken only when an answer came since it was seen.
  HostError StillSeen(const Place& place, const Reach& at);
  HostError Recognise(const Place& place, const struct stat& st) { return seen_.Recognise(place, FileId::Of(st)); }

  IndexEntry* Find(const Drive& drive, DirIndex& dir, const NameKey& name);
  bool Visible(const Drive& drive, const DirIndex& dir, const IndexEntry& entry) const;
  // The place's name is gone from the index. Other host spellings of the
  // name, hidden when the directory was read, stay hidden: the program
  // never touches them, and a file it makes under the name is spelt in upper
  // case, which wins.
  void Forget(Place& place);

  // At start: the deepest drive whose directory holds the working directory
  // becomes the current drive, at the working directory when DOS can name
  // every step down to it.
  void StartAt(const std::string& workingDir);
  DosError ChangeDir(TextRef text);
  // The entries of a searched directory that are not DOS names but that
  // the search's pattern would have taken, counted for a note.
  void CountLeftAlone(const DosPath& path, DirIndex& dir, const dosnames::Template& pattern);

  IndexStore& Index() { return index_; }

 private:
  DosError LocateAnew(TextRef text, bool lastIsFile, Place& out, IndexReading* read = nullptr);
  bool Remembered(TextRef text, bool lastIsFile, Place& out) const;
  // A bare name spelt as the full path through the current directory of
  // the current drive; false for any other text, or one that would not fit.
  bool SpeltInFull(TextRef name, char (&text)[255], uint8_t& length);
  DosError LoadChild(Drive& drive, DirIndex& parent, const IndexEntry& entry, const std::string& host, DirIndex*& out);
  DosError RefuseCutNames(const DosPath& path, TextRef text, bool lastIsFile);

  DriveMap& drives_;
  IndexStore& index_;
  Notes& notes_;
  SeenFiles& seen_;

  struct Located {
    char Text[255];
    uint8_t Length = 0;
    bool LastIsFile = false;
    IndexReading Read;
    Place Found;
  };
  Located located_[2];
  uint8_t nextLocated_ = 0;

  // The files of the directory at the end may change, the tables on the
  // way do not.
  struct Walked {
    const Drive* On = nullptr;
    size_t Count = 0;
    NameKey Parts[8];
    IndexReading Read;
    DirIndex* Dir = nullptr;
  };
  Walked walked_[2];
  uint8_t nextWalked_ = 0;

  // The last two full paths made current, and the directories they were.
  struct Entered {
    char Text[255];
    uint8_t Length = 0;
    Drive* On = nullptr;
    size_t Count = 0;
    NameKey Parts[8];
    IndexReading Read;
  };
  Entered entered_[2];
  uint8_t nextEntered_ = 0;
};
