// Replacing a file, writing a copy beside its target, and moving a file
// between the host file systems that one drive spans. Nothing the user has is
// written in place, and nothing goes before its successor stands complete.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/attributes.h"
#include "platform/host/beside.h"
#include "platform/host/errno_map.h"
#include "platform/host/host_services.h"

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A name's status shows the file that `then` was taken of, with the size and
// date it had: the same inode gives the same answer by its descriptor.
bool Unchanged(const struct stat& then, const struct stat& named) {
  return named.st_dev == then.st_dev && named.st_ino == then.st_ino && named.st_size == then.st_size &&
         SameTime(named.st_mtim, then.st_mtim);
}

int64_t MonotonicNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

template <size_t N>
void CopyText(char (&to)[N], TextRef text) {
  size_t length = std::min<size_t>(text.Length, N - 1);
  std::memcpy(to, text.Data, length);
  to[length] = '\0';
}

// The calls on one waiting entry, made by Commit and by the signal handler
// alike. A source goes only while its name still shows the file copied,
// with the size and date it had: 0, the errno of the failure, or EBUSY for
// a file that has changed.
int DeleteWaitingSource(const HostServices::Waiting& entry) {
  int dir = entry.SourceDir.load();
  struct stat now;
  if (fstatat(dir, entry.SourceLeaf, &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!Unchanged(entry.Source, now)) return EBUSY;
  return unlinkat(dir, entry.SourceLeaf, 0) == 0 ? 0 : errno;
}

// A copy that did not reach the disk goes, while its name still holds it.
void TakeBackCopy(const HostServices::Waiting& entry) {
  struct stat now;
  if (fstatat(entry.TargetDir, entry.TargetLeaf, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == entry.CopyDev &&
      now.st_ino == entry.CopyIno)
    unlinkat(entry.TargetDir, entry.TargetLeaf, 0);
}

// What became of an entry whose move did not happen.
enum class Fate {
  NotOnDisk,    // the sync failed: the copy is taken back, the source kept
  SourceStays,  // the source could not go: both files stay
  RunEnded,     // an earlier move ended the run: taken back as NotOnDisk,
                // but a copy that replaced a file stays beside its source
};

// The first entry whose move did not happen, where the transcript is cut
// back to for it, and how many entries from it on the program had counted
// as moved (those whose deletion it had asked for).
struct Settled {
  size_t Failed = SIZE_MAX;
  bool Synced = true;
  size_t Cut = SIZE_MAX;
  uint32_t Undone = 0;
};

// Syncs the batch's file system; then deletes each waiting source, or, when
// the sync failed, takes each copy back. The first deletion that fails ends
// the run there, so the moves after it are taken back. `failed` hears of
// each entry whose move did not happen, with its fate and the error.
template <typename Failed>
Settled SettleBatch(HostServices::Batch& batch, Failed failed) {
  Settled settled;
  int fd = batch.SyncFd.exchange(-1);
  size_t count = batch.Count.exchange(0);
  if (fd < 0) return settled;
  settled.Synced = syncfs(fd) == 0;
  int syncError = errno;
  if (!settled.Synced && count != 0) {
    settled.Failed = 0;
    settled.Cut = batch.Entries[0].KeptAt;
  }
  for (size_t i = 0; i < count; ++i) {
    HostServices::Waiting& entry = batch.Entries[i];
    bool waiting = entry.SourceDir.load() >= 0;
    if (!settled.Synced) {
      TakeBackCopy(entry);
      failed(entry, Fate::NotOnDisk, syncError);
    } else if (settled.Failed != SIZE_MAX) {
      if (!entry.Replaced) TakeBackCopy(entry);
      failed(entry, Fate::RunEnded, 0);
    } else if (waiting) {
      if (int error = DeleteWaitingSource(entry)) {
        settled.Failed = i;
        settled.Cut = entry.DeleteAt;
        failed(entry, Fate::SourceStays, error);
      }
    }
    if (waiting && settled.Failed != SIZE_MAX) ++settled.Undone;
    entry.SourceDir.store(-1);
  }
  close(fd);
  return settled;
}

}  // namespace

int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No RENAME_NOREPLACE on this file system: a new link cannot replace a
  // file either, and the old name goes once the new one stands.
  if (linkat(fromDir, from, toDir, to, 0) == 0) {
    if (unlinkat(fromDir, from, 0) == 0) return 0;
    int error = errno;
    unlinkat(toDir, to, 0);
    return error;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return errno;
  // Nor links (FAT): the new name is looked up, by the file system's own
  // rules of case, just before a plain rename. A file that another process
  // makes under that name in between is replaced: the one window left.
  struct stat st;
  if (fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return RenameOver(fromDir, from, toDir, to);
}

int RenameOver(int fromDir, const char* from, int toDir, const char* to) {
  struct stat st;
  if (fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (renameat(fromDir, from, toDir, to) != 0) return errno;
  // Some file systems (FAT through FUSE) date a file anew as they rename
  // it: it gets its own date back.
  struct stat now;
  if (fstatat(toDir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && !SameTime(now.st_mtim, st.st_mtim)) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(toDir, to, times, AT_SYMLINK_NOFOLLOW);
  }
  return 0;
}

int HostServices::MoveAcross(const Reach& from, const Place& target, const Reach& to, TextRef name, bool replace) {
  struct stat st = {};
  int in = OnlyRegular(openat(from.Dir, from.Name(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC), st);
  if (in < 0) return errno;
  hostattr::Source attributes;
  hostattr::Read(in, st, attributes);
  std::string temp;
  const char* leaf = to.Name();
  int dir = to.Dir;
  int out = NewTemporary(dir, hostattr::CreationMode(attributes), temp);
  int error = out < 0 ? errno : 0;
  struct stat made;
  if (error == 0 && fstat(out, &made) != 0) error = errno;
  if (error == 0) error = CopyData(in, out, st);
  unsigned lost = 0;
  std::string lostNames;
  if (error == 0)
    error = hostattr::Give(in, out, made, attributes, InheritsAcl(*target.Dir, dir), lost, lostNames);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (error == 0 && futimens(out, times) != 0) error = errno;
  const bool onDisk = error == 0 && OnDisk(made.st_dev, out);
  if (error == 0 && onDisk) error = SyncData(out);
  // The source must still be the file that was read, whole.
  struct stat named;
  if (error == 0 && fstatat(from.Dir, from.Name(), &named, AT_SYMLINK_NOFOLLOW) != 0) error = errno;
  if (error == 0 && !Unchanged(st, named)) error = EBUSY;
  if (error == 0) error = NameTemporary(out, dir, temp, leaf, replace);
  bool placed = error == 0;
  if (error == 0 && onDisk) error = SyncNames(dir);
  if (error == 0 && unlinkat(from.Dir, from.Name(), 0) != 0) error = errno;
  // A move that cannot finish takes back the name it made.
  if (error != 0 && placed && !replace) unlinkat(dir, leaf, 0);
  AbandonTemporary(dir, temp);
  if (out >= 0) close(out);
  close(in);
  if (error == 0) SayNotKept(name, lost, lostNames);
  return error;
}

bool HostServices::InheritsAcl(DirIndex& dir, int fd) {
  // Asked once for each directory.
  if (dir.DefaultAcl < 0) dir.DefaultAcl = hostattr::HasDefaultAcl(fd) ? 1 : 0;
  return dir.DefaultAcl == 1;
}

void HostServices::SayNotKept(TextRef target, unsigned lost, const std::string& names) {
  // Once a run for each kind of loss: the first file it meets stands for
  // the rest.
  lost &= ~notKeptSaid_;
  if (lost == 0) return;
  notKeptSaid_ |= lost;
  std::string line = "tarvex: ";
  line.append(target.Data, target.Length);
  line += ": not kept, as its file system cannot hold them (said for the first file only):";
  const char* comma = " ";
  auto item = [&](const char* what) {
    line += comma;
    line += what;
    comma = ", ";
  };
  if (lost & hostattr::Owner) item("owner and group");
  if (lost & hostattr::Mode) item("permission bits");
  if (lost & hostattr::Acl) item("access ACL (the group's permission bits are its group entry's)");
  if (lost & hostattr::Xattrs) item(("extended attributes " + names).c_str());
  line += '\n';
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

DosError HostServices::ReplaceFile(TextRef from, TextRef to) {
  Place source, target;
  if (DosError error = LocatePair(from, to, source, target)) return error;
  // Nothing left to replace: the plain rename.
  if (target.Entry == nullptr) return RenameFile(from, to);
  if (source.Entry->IsDir() || target.Entry->IsDir()) return DosErr::AccessDenied;
  Reach atFrom, atTo;
  if (DosError error = ReachOf(source, atFrom)) return error;
  if (DosError error = ReachOf(target, atTo)) return error;
  if (int error = StillSeen(source, atFrom)) return dosmap::FromErrno(error, dosmap::Op::Rename);
  // Read-only is the layer's own rule, as for a deletion.
  struct stat st;
  if (int error = StatLeaf(target, atTo, st)) return dosmap::FromErrno(error, dosmap::Op::File);
  if ((st.st_mode & S_IWUSR) == 0) return DosErr::AccessDenied;

  BeforeChange(false);
  if (int error = RenameOver(atFrom.Dir, atFrom.Name(), atTo.Dir, atTo.Name())) {
    if (error != EXDEV || source.Entry->IsLink()) return dosmap::FromErrno(error, dosmap::Op::Rename);
    error = MoveAcross(atFrom, target, atTo, to, true);
    if (error != 0) return dosmap::FromErrno(error, dosmap::Op::Rename);
  }
  NoteRenamed(source, target, true, atTo);
  return DosErr::None;
}

DosError HostServices::CreateTemporary(TextRef target, FileHandle like, FileHandle& file) {
  Place place;
  if (DosError error = Locate(target, true, place)) return error;
  if (place.Name.Empty()) return DosErr::PathNotFound;
  Reach at;
  if (DosError error = ReachOf(place, at)) return error;
  OpenedFile* source = Opened(like);
  const bool renames = source != nullptr && source->Unopened && source->RenameDir == place.Dir;
  // Refused as a creation over the target itself would be.
  struct stat there;
  if (place.Entry != nullptr) {
    if (place.Entry->IsDir()) return DosErr::AccessDenied;
    if (int error = StatLeaf(place, at, there)) return dosmap::FromErrno(error, dosmap::Op::File);
    if (!S_ISREG(there.st_mode) || (there.st_mode & S_IWUSR) == 0) return DosErr::AccessDenied;
  } else if (renames) {
    // A rename never replaces what holds the name: the kernel refuses it
    // (a run-time error then). The entries the program does not see that
    // the index knew of as the directory was read refuse it here, as they
    // refuse a copy's creation, without a look at the host a file.
    if (place.Dir->Find(place.Name) != nullptr || place.Dir->Unseen.count(place.HostLeaf().Text) != 0)
      return DosErr::AccessDenied;
  } else if (fstatat(at.Dir, at.Name(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    // An entry that the program does not see (a link leading out of the
    // drive, a device) holds the name: the creation fails as one over a
    // file that cannot be opened, and the entry stays as it is.
    return DosErr::AccessDenied;
  } else if (errno != ENOENT) {
    return dosmap::FromErrno(errno, dosmap::Op::File);
  }
  if (source != nullptr && source->Unopened) {
    // A source opened for one rename into this directory: the temporary
    // stands for it, and nothing is made. Elsewhere it is copied.
    if (renames) {
      source->Paired = true;
      OpenedFile opened;
      opened.Temporary = true;
      opened.Dir = std::move(at.Held);
      opened.Renames = true;
      opened.Like = like.Value;
      return NewHandle(std::move(opened), file);
    }
    if (int error = OpenAfterAll(*source)) return dosmap::FromErrno(error, dosmap::Op::File);
  }
  const struct stat* st = source == nullptr || source->Image ? nullptr : StatOf(*source);
  hostattr::Source attributes;
  if (st != nullptr) hostattr::Read(source->Fd, *st, attributes);
  OpenedFile opened;
  opened.Temporary = true;
  opened.Like = like.Value;
  opened.Holes = st != nullptr && HasHoles(*st);
  // The directory's lease is the copy's for as long as it is written.
  opened.Dir = std::move(at.Held);
  int dir = opened.Dir.Fd();
  if (HoldsScreenTooLong(st) && !Commit()) return DosErr::WriteFault;
  BeforeChange(true);
  opened.Fd = NewTemporary(dir, st != nullptr ? hostattr::CreationMode(attributes) : 0600, opened.TempLeaf);
  int error = opened.Fd < 0 ? errno : 0;
  if (error == 0 && fstat(opened.Fd, &opened.Stat) != 0) error = errno;
  if (error == 0 && st != nullptr)
    error = hostattr::Give(source->Fd, opened.Fd, opened.Stat, attributes, InheritsAcl(*place.Dir, dir),
                           opened.Lost, opened.LostNames);
  if (error != 0) {
    AbandonTemporary(dir, opened.TempLeaf);
    if (opened.Fd >= 0) close(opened.Fd);
    return dosmap::FromErrno(error, dosmap::Op::File);
  }
  return NewHandle(std::move(opened), file);
}

DosError HostServices::KeepTemporary(FileHandle file, TextRef target) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr || !opened->Temporary) return DosErr::InvalidHandle;
  // While a search is open more files follow: their copies reach the disk
  // together, in one commit of the batch, and their sources go after it.
  // A copy on its own is synced on its own, its data before its name, and
  // so is each copy where one sync of the file system does not reach the
  // disk (FUSE: only a file's own sync reaches the program behind it). A
  // file system in memory has no disk to reach, and a rename of the source
  // itself writes nothing that would wait for one.
  const bool onDisk = !opened->Renames && OnDisk(opened->Stat.st_dev, opened->Fd);
  const bool together = onDisk && diskOf_.SyncsAsOne && !searches_.empty();
  // Whatever happens, what is left of the temporary goes at the end: it has
  // the target's name by then, or nothing has.
  auto keep = [&]() -> DosError {
    int fd = opened->Fd;
    if (opened->SizeLeft) {
      off_t end = lseek(fd, 0, SEEK_CUR);
      if (end < 0 || ftruncate(fd, end) != 0) return dosmap::FromErrno(errno, dosmap::Op::Write);
    }
    if (together) {
      const size_t count = batch_.Count.load();
      if (count == Batch::Capacity || batch_.Bytes >= Batch::MaxBytes ||
          (count != 0 && batch_.Device != opened->Stat.st_dev)) {
        if (!Commit()) return DosErr::WriteFault;
      }
    } else {
      // A move that does not wait may not happen while others wait: a
      // failed commit cuts the transcript back to before it.
      if (batch_.Count.load() != 0 && !Commit()) return DosErr::WriteFault;
      if (int error = onDisk ? SyncData(fd) : 0) return dosmap::FromErrno(error, dosmap::Op::Write);
    }
    Place place;
    if (DosError error = Locate(target, true, place)) return error;
    if (place.Name.Empty()) return DosErr::PathNotFound;
    if (place.Entry != nullptr && place.Entry->IsDir()) return DosErr::AccessDenied;
    BeforeChange(false);
    Place::Leaf leaf = place.HostLeaf();
    bool replace = place.Entry != nullptr;
    const int dir = opened->Dir.Fd();
    // The file replaced is the one the user agreed to replace.
    Reach at;
    at.Dir = dir;
    at.Leaf = leaf;
    if (int error = replace ? StillSeen(place, at) : 0) return dosmap::FromErrno(error, dosmap::Op::File);
    if (int error = opened->Renames ? RenameForCopy(*opened, leaf.Text, replace)
                                    : NameTemporary(fd, dir, opened->TempLeaf, leaf.Text, replace))
      return dosmap::FromErrno(error, dosmap::Op::File);
    int error = 0;
    if (together) {
      JoinBatch(*opened, leaf.Text, target, replace);
    } else if (!opened->Renames) {
      if (close(fd) != 0 && errno != EINTR) error = errno;
      opened->Fd = -1;
      if (error == 0 && onDisk) error = SyncNames(dir);
    }
    if (error != 0) {
      if (!replace) unlinkat(dir, leaf.Text, 0);
      return dosmap::FromErrno(error, dosmap::Op::Write);
    }
    SayNotKept(target, opened->Lost, opened->LostNames);
    index_.PlacedFile(*place.Dir, place.Name);
    if (opened->Renames) ForgetRenamed(*opened);
    return DosErr::None;
  };
  DosError result = keep();
  DropTemporary(*opened);
  return result;
}

bool HostServices::OnDisk(dev_t device, int fd) {
  if (device != diskOf_.Device) {
    struct statfs fs;
    diskOf_.Device = device;
    const bool known = fstatfs(fd, &fs) == 0;
    diskOf_.OnDisk = !known || (fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC);
    diskOf_.SyncsAsOne = known && fs.f_type != FUSE_SUPER_MAGIC;
  }
  return diskOf_.OnDisk;
}

void HostServices::JoinBatch(OpenedFile& opened, const char* leaf, TextRef target, bool replaced) {
  if (!batch_.Entries) batch_.Entries = std::make_unique<Waiting[]>(Batch::Capacity);
  // From the first copy that waits on, the lines stay in the buffer until
  // their moves are finished: what came before goes out now, so that the
  // held lines begin the buffer.
  if (batch_.Count.load() == 0) {
    if (out_.Size.load() != 0) (void)FlushOutput();
    out_.Holding.store(true);
    if (outIsTerminal_) batch_.StartedNs = MonotonicNs();
  }
  Waiting& entry = batch_.Entries[batch_.Count.load()];
  entry.Replaced = replaced;
  entry.KeptAt = out_.Size.load();
  entry.TargetDir = opened.Dir.Fd();
  std::memcpy(entry.TargetLeaf, leaf, sizeof entry.TargetLeaf);
  entry.CopyDev = opened.Stat.st_dev;
  entry.CopyIno = opened.Stat.st_ino;
  OpenedFile* source = Opened(FileHandle{opened.Like});
  entry.Source = {};
  if (source != nullptr) entry.Source = source->Stat;
  entry.SourceDir.store(-1);
  CopyText(entry.TargetPath, target);
  batchLeases_.push_back(std::move(opened.Dir));
  batch_.Device = opened.Stat.st_dev;
  batch_.Bytes += static_cast<uint64_t>(entry.Source.st_size);
  batch_.Count.store(batch_.Count.load() + 1);
  // The first copy stands for its file system. Its descriptor was opened
  // before any data of the batch was written, so syncfs through it reports
  // every write-back error of the batch, even one that another process's
  // sync has already seen; a later descriptor would miss that one.
  if (batch_.SyncFd.load() < 0)
    batch_.SyncFd.store(opened.Fd);
  else
    close(opened.Fd);
  opened.Fd = -1;
}

bool HostServices::WaitsForDisk(const struct stat& source) const {
  size_t count = batch_.Count.load();
  if (count == 0) return false;
  const Waiting& entry = batch_.Entries[count - 1];
  return entry.SourceDir.load() < 0 && entry.Source.st_dev == source.st_dev && entry.Source.st_ino == source.st_ino;
}

void HostServices::HoldBackDeletion(Reach& at, TextRef path, const struct stat& st) {
  Waiting& entry = batch_.Entries[batch_.Count.load() - 1];
  entry.DeleteAt = out_.Size.load();
  entry.Source = st;
  std::memcpy(entry.SourceLeaf, at.Name(), sizeof entry.SourceLeaf);
  CopyText(entry.SourcePath, path);
  int dir = at.Dir;
  batchLeases_.push_back(std::move(at.Held));
  entry.SourceDir.store(dir);
}

DosError HostServices::DiscardTemporary(FileHandle file) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr || !opened->Temporary) return DosErr::InvalidHandle;
  if (OpenedFile* source = opened->Renames ? Opened(FileHandle{opened->Like}) : nullptr) source->Paired = false;
  DropTemporary(*opened);
  return DosErr::None;
}

void HostServices::DropTemporary(OpenedFile& opened) {
  // Nothing of it is the user's: a name it still has goes, whether or not
  // its descriptor closes cleanly.
  AbandonTemporary(opened.Dir.Fd(), opened.TempLeaf);
  if (opened.Fd >= 0) close(opened.Fd);
  opened = OpenedFile();
}

bool HostServices::StillAsOpened(TextRef path, FileHandle file) {
  OpenedFile* opened = Opened(file);
  if (opened == nullptr || opened->Image) return false;
  looked_ = Looked();
  // The file went with the rename that named its copy, and its name with
  // it: the deletion that follows has nothing left to do.
  if (opened->RenamedAway) {
    looked_.Gone = IsAskedSource(path);
    return looked_.Gone;
  }
  Place place;
  if (Locate(path, true, place) != DosErr::None || place.Entry == nullptr) return false;
  Reach at;
  if (ReachOf(place, at) != DosErr::None) return false;
  struct stat named;
  if (StatLeaf(place, at, named) != 0 || !Unchanged(opened->Stat, named)) return false;
  looked_.Dir = place.Dir;
  looked_.Name = place.Name;
  looked_.Read = IndexReading();
  looked_.Read.Generation = index_.Generation();
  looked_.Read.Add(*place.Dir);
  looked_.Named = named;
  return true;
}

void HostServices::DropTemporaries() {
  for (OpenedFile& opened : files_)
    if (opened.InUse && opened.Temporary && !opened.TempLeaf.empty()) unlinkat(opened.Dir.Fd(), opened.TempLeaf.c_str(), 0);
}

size_t EndTemporariesOnSignal(HostServices::Batch* batch) {
  RemoveNamedTemporary();
  if (batch == nullptr) return SIZE_MAX;
  bool any = false;
  Settled settled = SettleBatch(*batch, [&](const HostServices::Waiting&, Fate, int) { any = true; });
  if (any) {
    static const char line[] =
        "tarvex: the last files copied could not all be finished; each is whole at its source, its target or "
        "both\n";
    WriteAll(STDERR_FILENO, line, sizeof line - 1);
  }
  return std::min(batch->Cut.load(), settled.Cut);
}

bool HostServices::Commit() {
  if (batch_.SyncFd.load() < 0) return !Unfinished();
  // A signal meanwhile waits until the batch is settled.
  sigset_t ends, before;
  sigemptyset(&ends);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, sig);
  pthread_sigmask(SIG_BLOCK, &ends, &before);
  Settled settled = SettleBatch(batch_, [&](const Waiting& entry, Fate fate, int error) {
    const std::string source = entry.SourceDir.load() >= 0 ? entry.SourcePath : "its source";
    const std::string target = entry.TargetPath;
    switch (fate) {
      case Fate::NotOnDisk:
        Note("tarvex: " + target + ": error writing file: the copy did not reach the disk (" + std::strerror(error) +
             "); it is removed, and " + source + " is kept" +
             (entry.Replaced ? " (the file it replaced is gone)" : ""));
        break;
      case Fate::SourceStays:
        Note("tarvex: " + source + ": unable to delete file (" +
             (error == EBUSY ? std::string("it changed after it was copied") : std::string(std::strerror(error))) +
             "); its copy " + target + " is complete");
        break;
      case Fate::RunEnded:
        // A copy taken back leaves the two files as they were before the
        // run came to them; one that replaced a file is kept, with its
        // source.
        if (entry.Replaced)
          Note("tarvex: " + source + ": not moved, as the run ended at an earlier file; its copy " + target +
               ", which replaced the file of that name, is complete");
        break;
    }
  });
  batch_.Bytes = 0;
  batchLeases_.clear();
  if (settled.Failed != SIZE_MAX && !Unfinished()) {
    const Waiting& entry = batch_.Entries[settled.Failed];
    unfinished_.Code = settled.Synced ? Status::CannotDelete : Status::WriteFailed;
    const char* name = settled.Synced ? entry.SourcePath : entry.TargetPath;
    unfinished_.Name.Set(TextRef(name, static_cast<uint8_t>(std::strlen(name))));
    unfinished_.Undone = settled.Undone;
    batch_.Cut.store(settled.Cut);
  }
  if (!Unfinished()) out_.Holding.store(false);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return !Unfinished();
}

bool HostServices::FinishMoves(UnfinishedMove& failed) {
  Commit();
  if (!Unfinished()) return false;
  failed = unfinished_;
  // The transcript goes back to where it stood at that file's failure.
  size_t cut = batch_.Cut.exchange(SIZE_MAX);
  if (cut < out_.Size.load()) out_.Size.store(cut);
  out_.Holding.store(false);
  return true;
}

bool HostServices::HoldsScreenTooLong(const struct stat* next) const {
  if (!outIsTerminal_ || batch_.Count.load() == 0) return false;
  constexpr int64_t Patience = 250'000'000;  // a quarter of a second
  constexpr off_t Large = 1 << 20;
  return (next != nullptr && next->st_size >= Large) || MonotonicNs() - batch_.StartedNs >= Patience;
}
