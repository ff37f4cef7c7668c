#include "platform/host/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/host/errno_map.h"
#include "platform/host/in_hand.h"

DosError NameChanges::MakeDir(TextRef text) {
  Place place;
  if (DosError error = lookup_.Locate(text, false, place)) return error;
  if (place.Name.Empty() || place.Entry != nullptr) return DosErr::AccessDenied;
  Reach at;
  if (DosError error = lookup_.ReachOf(place, at)) return error;
  console_.BeforeChange(false);
  if (mkdirat(at.Dir, at.Name(), 0777) != 0) return dosmap::FromErrno(errno, dosmap::Op::Path);
  lookup_.Index().AddOwn(*place.Dir, place.Name, true);
  return DosErr::None;
}

DosError NameChanges::DeleteNow(TextRef text) {
  // A source that moved by one rename to its target: its name went with it.
  if (rename_.TakeGone(text)) {
    looked_ = Looked();
    return DosErr::None;
  }
  Place place;
  if (DosError error = lookup_.LocateFile(text, place)) return error;
  if (place.Entry->IsDir()) return DosErr::AccessDenied;
  Reach at;
  if (DosError error = lookup_.ReachOf(place, at)) return error;
  // Read-only is the layer's own rule: root could delete the file anyway.
  // A source just found still the file it was copied from is not looked at
  // a second time.
  const Looked looked = looked_;
  looked_ = Looked();
  struct stat st;
  const bool checked = looked.Dir == place.Dir && looked.Name == place.Name && looked.Read.Holds();
  if (checked)
    st = looked.Named;
  else if (HostError error = lookup_.StatLeaf(place, at, st))
    return error.For(dosmap::Op::File);
  if ((st.st_mode & S_IWUSR) == 0) return DosErr::AccessDenied;
  console_.BeforeChange(false);
  // The source of a copy that waits for the disk never goes before it: it
  // goes at the group's commit. One whose directory refuses the deletion is
  // tried now, after the commit, so that the failure is this file's, as it
  // happens; so is one not just found still the file it was copied from.
  // A commit that fails has taken the copy back, so the source stays.
  if (waiting_.WaitsFor(FileId::Of(st))) {
    // What the commit finds under the name is the entry itself: a link's
    // own status, not its file's.
    struct stat own = st;
    if (place.Entry->IsLink()) {
      if (fstatat(at.Dir, at.Name(), &own, AT_SYMLINK_NOFOLLOW) != 0) return dosmap::FromErrno(errno, dosmap::Op::File);
      // No longer the link whose file was copied.
      if (!S_ISLNK(own.st_mode)) return dosmap::FromErrno(EBUSY, dosmap::Op::File);
    }
    if (checked && faccessat(at.Dir, ".", W_OK, AT_EACCESS) == 0) {
      waiting_.HoldBackDeletion(at, text, own);
      // The move is the group commit's to finish from here on.
      inhand::Moved();
      lookup_.Forget(place);
      return DosErr::None;
    }
    if (!waiting_.Commit()) return DosErr::WriteFault;
  }
  inhand::Deleting(at.Dir, at.Name());
  if (unlinkat(at.Dir, at.Name(), 0) != 0) return dosmap::FromErrno(errno, dosmap::Op::File);
  lookup_.Forget(place);
  return DosErr::None;
}

DosError NameChanges::RenameNow(TextRef from, TextRef to) {
  Place source, target;
  if (DosError error = lookup_.LocatePair(from, to, source, target)) return error;
  // Any spelling of the new name is an existing file: never replaced.
  if (target.Entry != nullptr) return DosErr::AccessDenied;
  // A directory takes a new name only where it stands.
  if (source.Entry->IsDir() && target.Dir != source.Dir) return DosErr::AccessDenied;

  Reach atFrom, atTo;
  if (DosError error = lookup_.ReachOf(source, atFrom)) return error;
  if (DosError error = lookup_.ReachOf(target, atTo)) return error;
  if (HostError error = lookup_.StillSeen(source, atFrom)) return error.For(dosmap::Op::Rename);
  console_.BeforeChange(false);
  inhand::Renaming(atFrom.Dir, atFrom.Name());
  HostError error = MovesAsItsFile(source, target) ? HostError::Errno(EXDEV)
                                                  : RenameNoReplace(atFrom.Dir, atFrom.Name(), atTo.Dir, atTo.Name());
  if (error) {
    if (error.Error() != EXDEV || source.Entry->IsDir()) return error.For(dosmap::Op::Rename);
    // A drive is one volume for DOS, whatever host file systems it spans.
    if (HostError across = copies_.MoveAcross(source, atFrom, target, atTo, to, false))
      return across.For(dosmap::Op::Rename);
    NoteRenamed(source, target, true, atTo);
    return DosErr::None;
  }
  NoteRenamed(source, target, false, atTo);
  return DosErr::None;
}

DosError NameChanges::ReplaceNow(TextRef from, TextRef to) {
  Place source, target;
  if (DosError error = lookup_.LocatePair(from, to, source, target)) return error;
  // Nothing left to replace: the plain rename.
  if (target.Entry == nullptr) return RenameNow(from, to);
  if (source.Entry->IsDir() || target.Entry->IsDir()) return DosErr::AccessDenied;
  Reach atFrom, atTo;
  if (DosError error = lookup_.ReachOf(source, atFrom)) return error;
  if (DosError error = lookup_.ReachOf(target, atTo)) return error;
  if (HostError error = lookup_.StillSeen(source, atFrom)) return error.For(dosmap::Op::Rename);
  // Read-only is the layer's own rule, as for a deletion.
  struct stat st;
  if (HostError error = lookup_.StatLeaf(target, atTo, st)) return error.For(dosmap::Op::File);
  if ((st.st_mode & S_IWUSR) == 0) return DosErr::AccessDenied;

  console_.BeforeChange(false);
  inhand::Renaming(atFrom.Dir, atFrom.Name());
  const bool link = source.Entry->IsLink();
  HostError error = MovesAsItsFile(source, target) ? HostError::Errno(EXDEV)
                                                  : RenameOver(atFrom.Dir, atFrom.Name(), atTo.Dir, atTo.Name());
  if (error) {
    if (error.Error() != EXDEV) return error.For(dosmap::Op::Rename);
    if (HostError across = copies_.MoveAcross(source, atFrom, target, atTo, to, true))
      return across.For(dosmap::Op::Rename);
  }
  // A link renamed over the file lands there as a link.
  const std::string* linked = link && !error ? source.Dir->LinkTarget(source.Name) : nullptr;
  std::string led = linked != nullptr ? *linked : std::string();
  NoteRenamed(source, target, true, atTo);
  if (!led.empty()) {
    IndexEntry* landed = target.Dir->Find(target.Name);
    lookup_.Index().SetFlags(*target.Dir, *landed, static_cast<uint8_t>(landed->Bits() | IndexEntry::Link));
    target.Dir->Links[target.Name] = std::move(led);
  }
  return DosErr::None;
}

bool NameChanges::MovesAsItsFile(const Place& source, const Place& target) {
  // A link is, to DOS, the file it leads to. Renamed into another
  // directory, a relative one would lead elsewhere, and any one stops
  // leading to its file once the same run moves that file too: it is
  // moved as its file, as across drives. Within its directory it is only
  // renamed.
  return source.Entry->IsLink() && target.Dir != source.Dir;
}

// Each of these is a file's move, or its last step: what became of it is
// the move in hand's (in_hand.h).
DosError NameChanges::Delete(TextRef text) { return Ended(DeleteNow(text)); }

DosError NameChanges::Rename(TextRef from, TextRef to) {
  inhand::Begin(from, to);
  return Ended(RenameNow(from, to));
}

DosError NameChanges::Replace(TextRef from, TextRef to) {
  inhand::Begin(from, to);
  return Ended(ReplaceNow(from, to));
}

DosError NameChanges::Ended(DosError result) {
  if (result == DosErr::None)
    inhand::Moved();
  else
    inhand::Failed();
  return result;
}

void NameChanges::NoteRenamed(Place& source, Place& target, bool replaced, const Reach& atTo) {
  IndexStore& index = lookup_.Index();
  // A name replaced keeps its host spelling; only a plain file lands there.
  if (replaced) {
    lookup_.Forget(source);
    index.PlacedFile(*target.Dir, target.Name);
    return;
  }
  // The name moves with what the index knew of it.
  IndexEntry moved = *source.Entry;
  DirIndex* child = source.Dir->Child(source.Name);
  std::string linkTarget;
  if (const std::string* led = source.Dir->LinkTarget(source.Name)) linkTarget = *led;
  lookup_.Forget(source);
  // The rename made no name over another: the table holds none under the
  // new one, unless an entry the drive does not show does (another host
  // spelling of it).
  IndexEntry& added = target.HeldUnseen ? index.AddOwn(*target.Dir, target.Name, moved.IsDir())
                                        : index.AddOwnNew(*target.Dir, target.Name, moved.IsDir());
  if (moved.IsLink()) index.SetFlags(*target.Dir, added, static_cast<uint8_t>(added.Bits() | IndexEntry::Link));
  if (!moved.IsLink() || target.Dir == source.Dir) {
    if (child != nullptr) target.Dir->Children[target.Name] = child;
    if (moved.IsLink()) target.Dir->Links[target.Name] = std::move(linkTarget);
    return;
  }
  // A relative link leads elsewhere from its new place.
  IndexEntry looked = added;
  std::string name(target.Name.View());
  if (!index.Examine(atTo.Dir, name.c_str(), DT_LNK, looked, linkTarget)) {
    index.Remove(*target.Dir, target.Name);
  } else {
    index.SetFlags(*target.Dir, added, looked.Bits());
    target.Dir->Links[target.Name] = std::move(linkTarget);
  }
}

DosError NameChanges::GetAttributes(TextRef text, uint8_t& attr) {
  Place place;
  if (DosError error = lookup_.LocateFile(text, place)) return error;
  if (place.Entry->IsDir()) {
    attr = DosAttr::Directory;
    return DosErr::None;
  }
  Reach at;
  if (DosError error = lookup_.ReachOf(place, at)) return error;
  struct stat st;
  if (HostError error = lookup_.StatLeaf(place, at, st)) return error.For(dosmap::Op::File);
  attr = DosAttr::Archive;
  if ((st.st_mode & S_IWUSR) == 0) attr |= DosAttr::ReadOnly;
  return DosErr::None;
}

bool NameChanges::SameFile(TextRef first, TextRef second) {
  // The target is looked at first: it usually does not exist, and then no
  // host call is needed at all.
  Place b;
  if (lookup_.Locate(second, true, b) != DosErr::None || b.Entry == nullptr) return false;
  Place a;
  if (lookup_.Locate(first, true, a) != DosErr::None || a.Entry == nullptr) return false;
  Reach atA, atB;
  if (lookup_.ReachOf(a, atA) != DosErr::None || lookup_.ReachOf(b, atB) != DosErr::None) return false;
  struct stat sa, sb;
  if (lookup_.StatLeaf(a, atA, sa) || lookup_.StatLeaf(b, atB, sb)) return false;
  return FileId::Of(sa) == FileId::Of(sb);
}

bool NameChanges::PlacedThisRun(TextRef path) {
  // Every name this process makes or renames into place carries the mark;
  // a name read from the host never does.
  Place place;
  if (lookup_.Locate(path, true, place) != DosErr::None || place.Entry == nullptr) return false;
  return place.Entry->Has(IndexEntry::Own);
}

bool NameChanges::StillAsOpened(TextRef path, FileHandle file) {
  // A source that is not is kept, with its copy: the move failed.
  if (StillAsOpenedNow(path, file)) return true;
  inhand::Failed();
  return false;
}

bool NameChanges::StillAsOpenedNow(TextRef path, FileHandle file) {
  OpenedFile* opened = files_.Opened(file);
  if (opened == nullptr || opened->Kind == FileKind::Image) return false;
  looked_ = Looked();
  // The file went with the rename that named its copy, and its name with
  // it: the deletion that follows has nothing left to do.
  if (opened->Kind == FileKind::RenameSource && opened->Rename.State == RenameState::RenamedAway)
    return rename_.Gone(path, *opened);
  Place place;
  if (lookup_.Locate(path, true, place) != DosErr::None || place.Entry == nullptr) return false;
  Reach at;
  if (lookup_.ReachOf(place, at) != DosErr::None) return false;
  struct stat named;
  if (lookup_.StatLeaf(place, at, named) || !Unchanged(opened->Stat, named)) return false;
  looked_.Dir = place.Dir;
  looked_.Name = place.Name;
  looked_.Read = IndexReading();
  looked_.Read.Generation = lookup_.Index().Generation();
  looked_.Read.Add(*place.Dir);
  looked_.Named = named;
  return true;
}
