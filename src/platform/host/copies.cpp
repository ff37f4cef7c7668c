#include "platform/host/copies.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/host/attributes.h"
#include "platform/host/beside.h"
#include "platform/host/errno_map.h"
#include "platform/host/in_hand.h"

bool Copies::InheritsAcl(const DirIndex& dir, int fd) {
  auto found = defaultAcl_.find(&dir);
  if (found == defaultAcl_.end()) found = defaultAcl_.emplace(&dir, hostattr::HasDefaultAcl(fd)).first;
  return found->second;
}

HostError Copies::MoveAcross(const Place& source, const Reach& from, const Place& target, const Reach& to, TextRef name,
                             bool replace) {
  // A link is copied as the file it leads to inside the drive, and the link
  // itself goes, as across drives.
  const bool link = source.Entry != nullptr && source.Entry->IsLink();
  struct stat st = {}, own = {};
  if (link && fstatat(from.Dir, from.Name(), &own, AT_SYMLINK_NOFOLLOW) != 0) return HostError::Last();
  int fd = -1;
  if (HostError error = lookup_.OpenLeaf(source, from, O_RDONLY | O_NONBLOCK, fd)) return error;
  if (HostError error = KeepIfRegular(fd, st)) return error;
  OwnedFd in(fd);
  hostattr::Source attributes;
  hostattr::Read(in.Get(), st, attributes);
  const char* leaf = to.Name();
  CopyBeside copy(to.Dir);
  hostattr::NotKept lost;
  if (HostError error = copy.Begin(hostattr::CreationMode(attributes))) return error;
  if (HostError error = CopyData(in.Get(), copy.Fd(), st)) return error;
  if (HostError error = hostattr::Give(in.Get(), copy.Fd(), copy.Made(), attributes, InheritsAcl(*target.Dir, to.Dir), lost))
    return error;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(copy.Fd(), times) != 0) return HostError::Last();
  const bool onDisk = disks_.Of(copy.Made().st_dev, copy.Fd()).OnDisk;
  if (HostError error = copy.Sync(onDisk)) return error;
  // The source must still be the file that was read, whole.
  struct stat named;
  if (HostError error = lookup_.StatLeaf(source, from, named)) return error;
  if (!Unchanged(st, named)) return HostError::Errno(EBUSY);
  // A file replaced is not given back: the source must be one that can go
  // before the copy takes the old file's place.
  if (HostError error = replace ? MayRemove(from.Dir, from.Name()) : HostError()) return error;
  inhand::Naming(to.Dir, to.Held.Id(), leaf, FileId::Of(copy.Made()), replace);
  HostError error = copy.Name(leaf, replace);
  if (!error) error = copy.SyncName(onDisk);
  // (A link that is no longer the one whose file was copied stays.)
  if (!error && link && (fstatat(from.Dir, from.Name(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !Unchanged(own, named)))
    error = HostError::Errno(EBUSY);
  if (!error) inhand::Deleting(from.Dir, from.Name());
  if (!error && unlinkat(from.Dir, from.Name(), 0) != 0) error = HostError::Last();
  // A move that cannot finish takes back the name it made.
  if (error && copy.Named() && !replace) unlinkat(to.Dir, leaf, 0);
  if (!error) notes_.SayNotKept(name, lost);
  return error;
}

DosError Copies::Create(TextRef target, FileHandle like, FileHandle& file) {
  Place place;
  // A last name that DOS refuses (..TX) is one that cannot be made: a
  // failed creation, not a file that is not there.
  if (DosError error = lookup_.Locate(target, true, place))
    return error == DosErr::FileNotFound ? DosErr::PathNotFound : error;
  if (place.Name.Empty()) return DosErr::PathNotFound;
  Reach at;
  if (DosError error = lookup_.ReachOf(place, at)) return error;
  OpenedFile* source = files_.Opened(like);
  const bool standIn = OneRename::StandsFor(source, place);
  // Refused as a creation over the target itself would be.
  struct stat there;
  if (place.Entry != nullptr) {
    if (place.Entry->IsDir()) return DosErr::AccessDenied;
    if (HostError error = lookup_.StatLeaf(place, at, there)) return error.For(dosmap::Op::File);
    if (!S_ISREG(there.st_mode) || (there.st_mode & S_IWUSR) == 0) return DosErr::AccessDenied;
  } else if (place.HeldUnseen || (!place.Dir->Unseen.empty() && place.Dir->Unseen.count(place.HostLeaf().Text) != 0)) {
    // An entry that the program does not see (a link leading out of the
    // drive, a device) holds the name: the creation fails as one over a
    // file that cannot be opened, and the entry stays as it is. The index
    // knows those entries from the directory's reading, so the name is not
    // looked up on the host a file; one made since is refused where the
    // copy takes the name (a rename never replaces, a link is never made
    // over a name), as one made after any look would be.
    return DosErr::AccessDenied;
  }
  if (standIn) {
    // A source opened for one rename into this directory: the temporary
    // stands for it, and nothing is made.
    source->Rename.State = RenameState::Paired;
    OpenedFile opened;
    opened.Kind = FileKind::StandIn;
    opened.Dir = std::move(at.Held);
    opened.Like = like.Value;
    return files_.Add(std::move(opened), file);
  }
  // Opened for a rename elsewhere: it is copied after all.
  if (source != nullptr && source->Kind == FileKind::RenameSource) {
    if (HostError error = OpenFiles::OpenAfterAll(*source)) return error.For(dosmap::Op::File);
  }
  const struct stat* st = source == nullptr || source->Kind == FileKind::Image ? nullptr : files_.StatOf(*source);
  hostattr::Source attributes;
  if (st != nullptr) hostattr::Read(source->Fd, *st, attributes);
  OpenedFile opened;
  opened.Kind = FileKind::Copy;
  opened.Like = like.Value;
  opened.Holes.Holes = st != nullptr && HasHoles(*st);
  // The directory's lease is the copy's for as long as it is written.
  opened.Dir = std::move(at.Held);
  int dir = opened.Dir.Fd();
  if (waiting_.HoldsScreenTooLong(st) && !waiting_.Commit()) return DosErr::WriteFault;
  console_.BeforeChange(true);
  HostError error = NewTemporary(dir, st != nullptr ? hostattr::CreationMode(attributes) : 0600, opened.Fd, opened.TempLeaf);
  if (!error && fstat(opened.Fd, &opened.Stat) != 0) error = HostError::Last();
  if (!error && st != nullptr)
    error = hostattr::Give(source->Fd, opened.Fd, opened.Stat, attributes, InheritsAcl(*place.Dir, dir), opened.Lost);
  if (error) {
    AbandonTemporary(dir, opened.TempLeaf);
    if (opened.Fd >= 0) close(opened.Fd);
    return error.For(dosmap::Op::File);
  }
  return files_.Add(std::move(opened), file);
}

DosError Copies::Keep(FileHandle file, TextRef target, bool together) {
  OpenedFile* opened = files_.Opened(file);
  if (opened == nullptr || (opened->Kind != FileKind::Copy && opened->Kind != FileKind::StandIn))
    return DosErr::InvalidHandle;
  // A copy on its own is synced on its own, its data before its name, and
  // so is each copy where one sync of the file system does not reach the
  // disk (FUSE: only a file's own sync reaches the program behind it). A
  // file system in memory has no disk to reach, and a rename of the source
  // itself writes nothing that would wait for one.
  DiskKinds::Kind disk;
  disk.OnDisk = false;
  if (opened->Kind == FileKind::Copy) disk = disks_.Of(opened->Stat.st_dev, opened->Fd);
  // Whatever happens, what is left of the temporary goes at the end: it has
  // the target's name by then, or nothing has.
  DosError result = Name(*opened, target, disk.OnDisk, disk.OnDisk && disk.SyncsAsOne && together);
  if (result != DosErr::None) inhand::Failed();
  Drop(*opened);
  return result;
}

DosError Copies::Name(OpenedFile& opened, TextRef target, bool onDisk, bool together) {
  const bool standIn = opened.Kind == FileKind::StandIn;
  int fd = opened.Fd;
  if (opened.Holes.SizeLeft) {
    off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ftruncate(fd, end) != 0) return dosmap::FromErrno(errno, dosmap::Op::Write);
  }
  if (together) {
    if (waiting_.MustCommitBefore(opened.Stat.st_dev) && !waiting_.Commit()) return DosErr::WriteFault;
  } else {
    // A move that does not wait may not happen while others wait: a
    // failed commit cuts the transcript back to before it.
    if (waiting_.Any() && !waiting_.Commit()) return DosErr::WriteFault;
    if (HostError error = onDisk ? SyncData(fd) : HostError()) return error.For(dosmap::Op::Write);
  }
  Place place;
  if (DosError error = lookup_.Locate(target, true, place)) return error;
  const uint64_t located = place.Dir->Changed;
  if (place.Name.Empty()) return DosErr::PathNotFound;
  if (place.Entry != nullptr && place.Entry->IsDir()) return DosErr::AccessDenied;
  console_.BeforeChange(false);
  Place::Leaf leaf = place.HostLeaf();
  const bool replace = place.Entry != nullptr;
  const int dir = opened.Dir.Fd();
  // The file replaced is the one the user agreed to replace.
  Reach at;
  at.Dir = dir;
  at.Leaf = leaf;
  if (HostError error = replace ? lookup_.StillSeen(place, at) : HostError()) return error.For(dosmap::Op::File);
  // A copy that waits takes its name at the commit, once the data of its
  // whole group is on the disk (WaitingCopies): until its source's deletion
  // is asked for, it is the move in hand, and not moved.
  if (!together) {
    if (const OpenedFile* source = standIn ? files_.Opened(FileHandle{opened.Like}) : nullptr)
      inhand::Renaming(source->Dir.Fd(), source->Rename.Leaf.Text);
    else
      inhand::Naming(dir, opened.Dir.Id(), leaf.Text, FileId::Of(opened.Stat), replace);
  }
  if (HostError error = together ? HostError()
                        : standIn ? rename_.Rename(opened, leaf.Text, replace)
                                  : NameTemporary(fd, dir, opened.TempLeaf, leaf.Text, replace))
    return error.For(dosmap::Op::File);
  HostError error;
  if (together) {
    JoiningCopy joining;
    joining.Dir = std::move(opened.Dir);
    joining.Fd = opened.Fd;
    opened.Fd = -1;
    joining.TempLeaf = opened.TempLeaf.c_str();
    joining.Copy = FileId::Of(opened.Stat);
    joining.Leaf = leaf.Text;
    joining.Target = target;
    joining.Replaced = replace;
    if (const OpenedFile* source = files_.Opened(FileHandle{opened.Like})) joining.Source = source->Stat;
    waiting_.Join(std::move(joining));
    // Its hidden name, where it has one, is the group's now.
    opened.TempLeaf.clear();
    ReleaseNamedTemporary();
  } else if (!standIn) {
    if (close(fd) != 0 && errno != EINTR) error = HostError::Last();
    opened.Fd = -1;
    if (!error && onDisk) error = SyncNames(dir);
  }
  if (error) {
    if (!replace) unlinkat(dir, leaf.Text, 0);
    return error.For(dosmap::Op::Write);
  }
  notes_.SayNotKept(target, opened.Lost);
  // A name the table did not hold when it was located, and the table
  // unchanged since, is not looked for there again.
  if (place.Entry == nullptr && !place.HeldUnseen && place.Dir->Changed == located)
    lookup_.Index().AddOwnNew(*place.Dir, place.Name, false);
  else
    lookup_.Index().PlacedFile(*place.Dir, place.Name);
  if (standIn) {
    rename_.ForgetSource(opened);
    inhand::Moved();
  }
  return DosErr::None;
}

DosError Copies::Discard(FileHandle file) {
  OpenedFile* opened = files_.Opened(file);
  if (opened == nullptr || (opened->Kind != FileKind::Copy && opened->Kind != FileKind::StandIn))
    return DosErr::InvalidHandle;
  if (opened->Kind == FileKind::StandIn) {
    OpenedFile* source = files_.Opened(FileHandle{opened->Like});
    if (source != nullptr && source->Kind == FileKind::RenameSource) source->Rename.State = RenameState::Alone;
  }
  inhand::Failed();
  Drop(*opened);
  return DosErr::None;
}

void Copies::Drop(OpenedFile& opened) {
  // Nothing of it is the user's: a name it still has goes, whether or not
  // its descriptor closes cleanly.
  AbandonTemporary(opened.Dir.Fd(), opened.TempLeaf);
  files_.Drop(opened);
}

void Copies::DropAll() {
  files_.ForEach([](OpenedFile& opened) {
    if (opened.Kind == FileKind::Copy && !opened.TempLeaf.empty()) unlinkat(opened.Dir.Fd(), opened.TempLeaf.c_str(), 0);
  });
}
