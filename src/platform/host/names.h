#pragma once
// Changes to names within a drive: a directory made, a file deleted,
// renamed, or put in another's place; and the looks that come before them
// (attributes, the same-file test, whether a name was placed this run,
// whether a source is still the file that was copied).
//
// Its memory: the look at a source by name that found it still the file
// copied. The deletion that follows takes it, while its directory's table
// stands (IndexReading), and does not look again.
#include <sys/stat.h>

#include "platform/host/across.h"
#include "platform/host/console.h"
#include "platform/host/copies.h"
#include "platform/host/lookup.h"
#include "platform/host/open_files.h"
#include "platform/host/waiting.h"

class NameChanges {
 public:
  NameChanges(Lookup& lookup, OpenFiles& files, OneRename& rename, Copies& copies, WaitingCopies& waiting,
              Console& console)
      : lookup_(lookup), files_(files), rename_(rename), copies_(copies), waiting_(waiting), console_(console) {}

  DosError MakeDir(TextRef text);
  DosError Delete(TextRef text);
  DosError Rename(TextRef from, TextRef to);
  DosError Replace(TextRef from, TextRef to);
  DosError GetAttributes(TextRef text, uint8_t& attr);
  bool SameFile(TextRef first, TextRef second);
  bool PlacedThisRun(TextRef path);
  bool StillAsOpened(TextRef path, FileHandle file);

 private:
  // The index after `source` has been renamed onto `target` (which did not
  // exist, or, with `replaced`, was a plain file given a new content),
  // reached by `atTo`.
  // The source, a link, is moved by a copy of its file (MoveAcross).
  static bool MovesAsItsFile(const Place& source, const Place& target);
  DosError DeleteNow(TextRef text);
  bool StillAsOpenedNow(TextRef path, FileHandle file);
  DosError RenameNow(TextRef from, TextRef to);
  DosError ReplaceNow(TextRef from, TextRef to);
  // The move in hand ends with `result`, which is returned.
  static DosError Ended(DosError result);
  void NoteRenamed(Place& source, Place& target, bool replaced, const Reach& atTo);

  Lookup& lookup_;
  OpenFiles& files_;
  OneRename& rename_;
  Copies& copies_;
  WaitingCopies& waiting_;
  Console& console_;

  struct Looked {
    const DirIndex* Dir = nullptr;
    NameKey Name;
    IndexReading Read;
    struct stat Named = {};
  };
  Looked looked_;
};
