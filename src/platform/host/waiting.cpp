#include "platform/host/waiting.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/host/catalogue.h"
namespace {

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
// with the size and date it had (EBUSY for a file that has changed).
HostError DeleteWaitingSource(const WaitingCopy& entry) {
  int dir = entry.SourceDir.load();
  struct stat now;
  if (fstatat(dir, entry.SourceLeaf, &now, AT_SYMLINK_NOFOLLOW) != 0) return HostError::Last();
  if (!Unchanged(entry.Source, now)) return HostError::Errno(EBUSY);
  return unlinkat(dir, entry.SourceLeaf, 0) == 0 ? HostError() : HostError::Last();
}

// A copy that did not reach the disk goes, while its name still holds it.
void TakeBackCopy(const WaitingCopy& entry) {
  struct stat now;
  if (fstatat(entry.TargetDir, entry.TargetLeaf, &now, AT_SYMLINK_NOFOLLOW) == 0 && FileId::Of(now) == entry.Copy)
    unlinkat(entry.TargetDir, entry.TargetLeaf, 0);
}

// A copy that never took its name: closing it ends an unnamed one, and a
// hidden name goes.
void DropUnnamed(WaitingCopy& entry) {
  if (entry.TempLeaf[0] != '\0') unlinkat(entry.TargetDir, entry.TempLeaf, 0);
  entry.TempLeaf[0] = '\0';
}

// What became of an entry whose move did not happen.
enum class Fate {
  NotOnDisk,    // a sync failed: the copy is taken back, the source kept
  NotNamed,     // the copy could not take its name: it goes, the source stays
  SourceStays,  // the source could not go: both files stay
  RunEnded,     // an earlier move ended the run: its copy is taken back,
                // but one that replaced a file stays beside its source
};

// The first entry whose move did not happen, how, where the transcript is
// cut back to for it, and how many entries from it on the program had
// counted as moved (those whose deletion it had asked for).
struct Settled {
  size_t Failed = SIZE_MAX;
  Fate How = Fate::NotOnDisk;
  size_t Cut = SIZE_MAX;
  uint32_t Undone = 0;
};

// Syncs the group's data, gives the copies their names, syncs the names;
// then deletes each waiting source. A failed sync takes every copy back.
// The first copy that cannot take its name, or source that cannot go, ends
// the run there, so the moves after it are taken back (and the copies
// after a name that could not be given never take theirs). `failed` hears
// of each entry whose move did not happen, with its fate and the error.
template <typename Failed>
Settled Settle(WaitingGroup& group, bool onSignal, Failed failed) {
  Settled settled;
  int fd = group.SyncFd.exchange(-1);
  size_t count = group.Count.exchange(0);
  if (fd < 0) return settled;
  HostError syncError = syncfs(fd) == 0 ? HostError() : HostError::Last();
  HostError nameError;
  size_t named = 0;
  for (; !syncError && named < count; ++named) {
    WaitingCopy& entry = group.Entries[named];
    // The copy whose source's deletion was not asked for yet is the move in
    // hand: a signal leaves it unnamed, its file not moved. (Only the last
    // copy can be so; a commit of the program's own names it, as the
    // deletion that follows is then the program's.)
    if (onSignal && entry.SourceDir.load() < 0) break;
    nameError = GiveName(entry.Fd, entry.TargetDir, entry.TempLeaf, entry.TargetLeaf, entry.Replaced);
    if (nameError) break;
    entry.Named = true;
  }
  if (!syncError && named != 0 && syncfs(fd) != 0) syncError = HostError::Last();
  if (syncError && count != 0)
    settled = {0, Fate::NotOnDisk, group.Entries[0].KeptAt, 0};
  else if (nameError)
    settled = {named, Fate::NotNamed, group.Entries[named].KeptAt, 0};
  for (size_t i = 0; i < count; ++i) {
    WaitingCopy& entry = group.Entries[i];
    bool waiting = entry.SourceDir.load() >= 0;
    if (syncError) {
      if (entry.Named) TakeBackCopy(entry);
      failed(entry, Fate::NotOnDisk, syncError);
    } else if (i == named && nameError) {
      failed(entry, Fate::NotNamed, nameError);
    } else if (settled.Failed != SIZE_MAX && i > settled.Failed) {
      // A copy never named leaves the two files as they were.
      if (entry.Named && !entry.Replaced) TakeBackCopy(entry);
      if (entry.Named) failed(entry, Fate::RunEnded, HostError());
    } else if (waiting) {
      if (HostError error = DeleteWaitingSource(entry)) {
        settled = {i, Fate::SourceStays, entry.DeleteAt, 0};
        failed(entry, Fate::SourceStays, error);
      }
    }
    if (!entry.Named) DropUnnamed(entry);
    if (waiting && settled.Failed != SIZE_MAX && i >= settled.Failed) ++settled.Undone;
    entry.SourceDir.store(-1);
    entry.Named = false;
    close(entry.Fd);
    entry.Fd = -1;
  }
  return settled;
}

}  // namespace

bool WaitingCopies::MustCommitBefore(dev_t device) const {
  const size_t count = group_.Count.load();
  return count == WaitingGroup::Capacity || (openLimit_ != 0 && count >= openLimit_) ||
         group_.Bytes >= WaitingGroup::MaxBytes || (count != 0 && group_.Device != device);
}

namespace {

// The descriptors a group may keep open, beyond those the process had room
// for before: its soft limit is raised as far as the hard limit lets it, by
// what a full group needs.
size_t RoomForWaitingCopies() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
  if (limit.rlim_cur == RLIM_INFINITY) return WaitingGroup::Capacity;
  const rlim_t wanted = limit.rlim_cur + WaitingGroup::Capacity;
  rlim_t raised = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  if (raised > limit.rlim_cur) {
    struct rlimit more = {raised, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &more) != 0) raised = limit.rlim_cur;
  }
  // Without room of its own, a group takes a share of what the process has.
  const rlim_t room = raised - limit.rlim_cur;
  return room >= 64 ? static_cast<size_t>(room) : std::max<size_t>(16, static_cast<size_t>(limit.rlim_cur / 4));
}

}  // namespace

void WaitingCopies::Join(JoiningCopy copy) {
  if (!group_.Entries) {
    group_.Entries = std::make_unique<WaitingCopy[]>(WaitingGroup::Capacity);
    openLimit_ = RoomForWaitingCopies();
  }
  // From the first copy that waits on, the lines stay in the buffer until
  // their moves are finished.
  if (group_.Count.load() == 0) {
    held_ = console_.Hold();
    if (console_.IsTerminal()) group_.StartedNs = MonotonicNs();
  }
  WaitingCopy& entry = group_.Entries[group_.Count.load()];
  entry.Replaced = copy.Replaced;
  entry.KeptAt = held_.Mark();
  entry.Fd = copy.Fd;
  CopyText(entry.TempLeaf, TextRef(copy.TempLeaf, static_cast<uint8_t>(strnlen(copy.TempLeaf, HiddenNameMax - 1))));
  entry.TargetDir = copy.Dir.Fd();
  CopyText(entry.TargetLeaf, TextRef(copy.Leaf, static_cast<uint8_t>(strnlen(copy.Leaf, NameKey::Max))));
  entry.Copy = copy.Copy;
  entry.Source = copy.Source;
  entry.SourceDir.store(-1);
  CopyText(entry.TargetPath, copy.Target);
  leases_.push_back(std::move(copy.Dir));
  group_.Device = copy.Copy.Dev;
  group_.Bytes += static_cast<uint64_t>(entry.Source.st_size);
  group_.Count.store(group_.Count.load() + 1);
  // The first copy stands for its file system. Its descriptor was opened
  // before any data of the group was written, so syncfs through it reports
  // every write-back error of the group, even one that another process's
  // sync has already seen; a later descriptor would miss that one.
  if (group_.SyncFd.load() < 0) group_.SyncFd.store(copy.Fd);
}

bool WaitingCopies::WaitsFor(FileId source) const {
  size_t count = group_.Count.load();
  if (count == 0) return false;
  const WaitingCopy& entry = group_.Entries[count - 1];
  return entry.SourceDir.load() < 0 && FileId::Of(entry.Source) == source;
}

void WaitingCopies::HoldBackDeletion(Reach& at, TextRef path, const struct stat& st) {
  WaitingCopy& entry = group_.Entries[group_.Count.load() - 1];
  entry.DeleteAt = held_.Mark();
  entry.Source = st;
  std::memcpy(entry.SourceLeaf, at.Name(), sizeof entry.SourceLeaf);
  CopyText(entry.SourcePath, path);
  int dir = at.Dir;
  leases_.push_back(std::move(at.Held));
  entry.SourceDir.store(dir);
}

WaitingCopies::Ending WaitingCopies::SettleOnSignal(WaitingGroup* group) {
  Ending ending;
  if (group == nullptr) return ending;
  // A commit that found a move that did not happen, and whose notes the
  // process will now never write, counts as this one's own finding.
  bool any = group->Cut.load() != SIZE_MAX;
  Settled settled = Settle(*group, true, [&](const WaitingCopy&, Fate, HostError) { any = true; });
  if (any) {
    // Said in the handler of a signal: the text is the catalogue's as it
    // was read, and the line is written in pieces, nothing allocated.
    const char* text =
        Tr("10.6", "the last files copied could not all be finished; each is whole at its source, its target or both");
    (void)WriteAll(STDERR_FILENO, "tarvex: ", 8);
    (void)WriteAll(STDERR_FILENO, text, std::strlen(text));
    (void)WriteAll(STDERR_FILENO, "\n", 1);
  }
  if (group->Cut.load() != SIZE_MAX) {
    ending.Cut = group->Cut.load();
    ending.Code = group->CutCode;
    ending.Name = group->CutName;
  } else if (settled.Failed != SIZE_MAX) {
    const WaitingCopy& entry = group->Entries[settled.Failed];
    ending.Cut = settled.Cut;
    const bool deleting = settled.How == Fate::SourceStays;
    ending.Code = deleting ? Status::CannotDelete : Status::WriteFailed;
    ending.Name = deleting ? entry.SourcePath : entry.TargetPath;
  }
  return ending;
}

bool WaitingCopies::Commit() {
  if (group_.SyncFd.load() < 0) return !Unfinished();
  // A signal meanwhile waits until the group is settled.
  sigset_t ends, before;
  sigemptyset(&ends);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, sig);
  pthread_sigmask(SIG_BLOCK, &ends, &before);
  Settled settled = Settle(group_, false, [&](const WaitingCopy& entry, Fate fate, HostError error) {
    const std::string source = entry.SourceDir.load() >= 0 ? entry.SourcePath : Tr("10.7", "its source");
    const std::string target = entry.TargetPath;
    switch (fate) {
      case Fate::NotOnDisk:
        notes_.Add("tarvex: " + target + Tr("10.8", ": error writing file: the copy did not reach the disk (") +
                   std::strerror(error.Error()) + Tr("10.9", "); it is removed, and ") + source +
                   Tr("10.10", " is kept") +
                   (entry.Replaced && entry.Named ? Tr("10.11", " (the file it replaced is gone)") : ""));
        break;
      case Fate::NotNamed:
        notes_.Add("tarvex: " + target + Tr("10.19", ": error writing file: the copy could not take its name (") +
                   std::strerror(error.Error()) + Tr("10.9", "); it is removed, and ") + source +
                   Tr("10.10", " is kept"));
        break;
      case Fate::SourceStays:
        notes_.Add("tarvex: " + source + Tr("10.12", ": unable to delete file (") +
                   (error.Error() == EBUSY ? std::string(Tr("10.13", "it changed after it was copied"))
                                           : std::string(std::strerror(error.Error()))) +
                   Tr("10.14", "); its copy ") + target + Tr("10.15", " is complete"));
        break;
      case Fate::RunEnded:
        // A copy taken back leaves the two files as they were before the
        // run came to them; one that replaced a file is kept, with its
        // source.
        if (entry.Replaced)
          notes_.Add("tarvex: " + source + Tr("10.16", ": not moved, as the run ended at an earlier file; its copy ") +
                     target + Tr("10.17", ", which replaced the file of that name, is complete"));
        break;
    }
  });
  group_.Bytes = 0;
  leases_.clear();
  if (settled.Failed != SIZE_MAX && !Unfinished()) {
    const WaitingCopy& entry = group_.Entries[settled.Failed];
    const bool deleting = settled.How == Fate::SourceStays;
    unfinished_.Code = deleting ? Status::CannotDelete : Status::WriteFailed;
    const char* name = deleting ? entry.SourcePath : entry.TargetPath;
    unfinished_.Name.Set(TextRef(name, static_cast<uint8_t>(std::strlen(name))));
    unfinished_.Undone = settled.Undone;
    group_.CutCode = unfinished_.Code;
    group_.CutName = name;
    group_.Cut.store(settled.Cut);
  }
  if (!Unfinished()) held_.Release();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return !Unfinished();
}

bool WaitingCopies::Finish(UnfinishedMove& failed) {
  (void)Commit();  // a move that did not happen is heard of below
  if (!Unfinished()) return false;
  failed = unfinished_;
  // The transcript goes back to where it stood at that file's failure.
  held_.CutBack(group_.Cut.exchange(SIZE_MAX));
  return true;
}

bool WaitingCopies::HoldsScreenTooLong(const struct stat* next) const {
  if (!console_.IsTerminal() || group_.Count.load() == 0) return false;
  constexpr int64_t Patience = 250'000'000;  // a quarter of a second
  constexpr off_t Large = 1 << 20;
  return (next != nullptr && next->st_size >= Large) || MonotonicNs() - group_.StartedNs >= Patience;
}
