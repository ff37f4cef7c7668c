// A move across drives whose two directories lie on one host file system:
// one rename, where its result is the copy's. The move engine still
// copies, as it is written to; its source is then not opened, its reads and
// the temporary's writes carry no bytes, and the temporary takes its name by
// the rename of the source itself. Where the rename could not give the
// copy's result, the file is opened and copied as the engine says.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/host_services.h"

namespace {

struct stat StatOfStatx(const struct statx& sx) {
  struct stat st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  return st;
}

}  // namespace

void HostServices::NoteAsked(TextRef first, TextRef second) {
  asked_.Length[0] = first.Length;
  asked_.Length[1] = second.Length;
  std::memcpy(asked_.Text[0], first.Data, first.Length);
  std::memcpy(asked_.Text[1], second.Data, second.Length);
}

bool HostServices::IsAskedSource(TextRef text) const {
  return text.Length == asked_.Length[0] && std::memcmp(text.Data, asked_.Text[0], text.Length) == 0;
}

bool HostServices::MayGiveOwner(uid_t uid, gid_t gid) {
  // Root gives any owner. Anyone else makes a copy of their own, in one of
  // their groups; of another's file, or in another group, the copy would be
  // theirs or their group's, and the rename is not the copy.
  static const uid_t me = geteuid();
  if (me == 0) return true;
  if (uid != me) return false;
  if (groups_.empty()) {
    int count = getgroups(0, nullptr);
    groups_.resize(count > 0 ? static_cast<size_t>(count) : 0);
    count = count > 0 ? getgroups(count, groups_.data()) : 0;
    groups_.resize(count > 0 ? static_cast<size_t>(count) : 0);
    groups_.push_back(getegid());
  }
  for (gid_t group : groups_)
    if (group == gid) return true;
  return false;
}

bool HostServices::TakesRename(DirIndex& dir, int fd) {
  // Looked at once a run for each directory: its mount, and that this
  // process may make and remove names in it (permissions, an immutable
  // directory, a read-only mount), as the copy's creation in the target's
  // and the deletion in the source's would.
  if (dir.TakesRename < 0) {
    struct statx sx;
    bool known = statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0;
    dir.MountId = known ? sx.stx_mnt_id : 0;
    dir.TakesRename = known && faccessat(fd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0 ? 1 : 0;
  }
  return dir.TakesRename == 1;
}

bool HostServices::OpenForRename(TextRef text, const Place& place, Reach& at, OpenedFile& opened) {
  // The move engine asks whether source and target are one file before it
  // moves a file: an open of that source is that move's, to that target.
  if (!IsAskedSource(text)) return false;
  // A link inside the drive is copied as the file it leads to, and its name
  // then goes; renamed, the link itself would cross.
  if (place.Entry->IsLink()) return false;
  Place target;
  TextRef to(asked_.Text[1], asked_.Length[1]);
  if (Locate(to, true, target) != DosErr::None || target.Name.Empty() || target.On == place.On) return false;
  Reach atTarget;
  if (ReachOf(target, atTarget) != DosErr::None || !TakesRename(*target.Dir, atTarget.Dir) ||
      !TakesRename(*place.Dir, at.Dir))
    return false;

  // The file: one the copy would open and could give every attribute that
  // it keeps, on the target directory's mount (a rename to another mount
  // fails, even within one file system).
  struct statx sx;
  if (statx(at.Dir, at.Name(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) return false;
  constexpr uint64_t Fixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if (!S_ISREG(sx.stx_mode) || (sx.stx_mode & S_IWUSR) == 0 || sx.stx_size > 0xFFFFFFFFull ||
      (sx.stx_attributes & Fixed) != 0 || (sx.stx_mask & STATX_MNT_ID) == 0 || sx.stx_mnt_id != target.Dir->MountId ||
      place.Dir->MountId != target.Dir->MountId ||
      !MayGiveOwner(sx.stx_uid, sx.stx_gid))
    return false;
  opened.Stat = StatOfStatx(sx);
  opened.StatValid = true;
  opened.Unopened = true;
  opened.SourceDir = place.Dir;
  opened.SourceName = place.Name;
  opened.Leaf = at.Leaf;
  opened.RenameDir = target.Dir;
  opened.Dir = std::move(at.Held);
  return true;
}

int HostServices::OpenAfterAll(OpenedFile& opened) {
  struct stat st;
  int fd = OnlyRegular(openat(opened.Dir.Fd(), opened.Leaf.Text, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC), st);
  if (fd < 0) return errno;
  // The name must still hold the file whose status was taken.
  if (st.st_dev != opened.Stat.st_dev || st.st_ino != opened.Stat.st_ino) {
    close(fd);
    return EBUSY;
  }
  opened.Fd = fd;
  opened.Unopened = false;
  return 0;
}

int HostServices::RenameForCopy(OpenedFile& temporary, const char* leaf, bool replace) {
  OpenedFile* source = Opened(FileHandle{temporary.Like});
  if (source == nullptr || !source->Unopened) return EBADF;
  int dir = temporary.Dir.Fd();
  int error = replace ? RenameOver(source->Dir.Fd(), source->Leaf.Text, dir, leaf)
                      : RenameNoReplace(source->Dir.Fd(), source->Leaf.Text, dir, leaf);
  if (error == 0) source->RenamedAway = true;
  return error;
}

void HostServices::ForgetRenamed(const OpenedFile& temporary) {
  // The index knows the source's name no more, as after a deletion.
  OpenedFile* source = Opened(FileHandle{temporary.Like});
  if (source == nullptr || !source->RenamedAway) return;
  Place gone;
  gone.Dir = source->SourceDir;
  gone.Name = source->SourceName;
  gone.Entry = gone.Dir->Find(gone.Name);
  Forget(gone);
}
