#include "platform/host/across.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

bool OneRename::MayGiveOwner(uid_t uid, gid_t gid) {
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

const OneRename::Mount& OneRename::MountOf(const DirIndex& dir, int fd) {
  auto found = mounts_.find(&dir);
  if (found != mounts_.end()) return found->second;
  Mount mount;
  struct statx sx;
  bool known = statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0;
  mount.Id = known ? sx.stx_mnt_id : 0;
  mount.TakesRename = known && faccessat(fd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
  return mounts_.emplace(&dir, mount).first->second;
}

bool OneRename::Open(TextRef path, TextRef target, const Place& place, Reach& at, OpenedFile& opened) {
  // A link inside the drive is copied as the file it leads to, and its name
  // then goes; renamed, the link itself would cross.
  if (place.Entry->IsLink()) return false;
  Place to;
  if (lookup_.Locate(target, true, to) != DosErr::None || to.Name.Empty() || to.On == place.On) return false;
  Reach atTarget;
  if (lookup_.ReachOf(to, atTarget) != DosErr::None) return false;
  const Mount& into = MountOf(*to.Dir, atTarget.Dir);
  const Mount& from = MountOf(*place.Dir, at.Dir);
  if (!into.TakesRename || !from.TakesRename || from.Id != into.Id) return false;

  // The file: one the copy would open and could give every attribute that
  // it keeps, on the target directory's mount (a rename to another mount
  // fails, even within one file system) and its device (two subvolumes of
  // one btrfs under one mount are two devices, and no rename joins them).
  struct statx sx;
  if (statx(at.Dir, at.Name(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) return false;
  constexpr uint64_t Fixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if (!S_ISREG(sx.stx_mode) || (sx.stx_mode & S_IWUSR) == 0 || sx.stx_size > 0xFFFFFFFFull ||
      (sx.stx_attributes & Fixed) != 0 || (sx.stx_mask & STATX_MNT_ID) == 0 || sx.stx_mnt_id != into.Id ||
      makedev(sx.stx_dev_major, sx.stx_dev_minor) != to.Dir->Id.Dev || !MayGiveOwner(sx.stx_uid, sx.stx_gid))
    return false;
  opened.Kind = FileKind::RenameSource;
  opened.Stat = StatOfStatx(sx);
  opened.StatValid = true;
  opened.Rename.State = RenameState::Alone;
  opened.Rename.SourceDir = place.Dir;
  opened.Rename.SourceName = place.Name;
  opened.Rename.Leaf = at.Leaf;
  opened.Rename.Into = to.Dir;
  opened.Rename.Path.Set(path);
  opened.Dir = std::move(at.Held);
  return true;
}

bool OneRename::StandsFor(const OpenedFile* source, const Place& place) {
  return source != nullptr && source->Kind == FileKind::RenameSource && source->Rename.Into == place.Dir;
}

HostError OneRename::Rename(OpenedFile& standIn, const char* leaf, bool replace) {
  OpenedFile* source = files_.Opened(FileHandle{standIn.Like});
  if (source == nullptr || source->Kind != FileKind::RenameSource) return HostError::Errno(EBADF);
  int dir = standIn.Dir.Fd();
  HostError error = replace ? RenameOver(source->Dir.Fd(), source->Rename.Leaf.Text, dir, leaf)
                            : RenameNoReplace(source->Dir.Fd(), source->Rename.Leaf.Text, dir, leaf);
  if (!error) source->Rename.State = RenameState::RenamedAway;
  return error;
}

void OneRename::ForgetSource(const OpenedFile& standIn) {
  OpenedFile* source = files_.Opened(FileHandle{standIn.Like});
  if (source == nullptr || source->Kind != FileKind::RenameSource || source->Rename.State != RenameState::RenamedAway)
    return;
  // (Forget needs the name alone, not its entry.)
  Place gone;
  gone.Dir = source->Rename.SourceDir;
  gone.Name = source->Rename.SourceName;
  lookup_.Forget(gone);
}

bool OneRename::Gone(TextRef path, const OpenedFile& opened) {
  gone_.Clear();
  if (opened.Kind != FileKind::RenameSource || opened.Rename.State != RenameState::RenamedAway ||
      !opened.Rename.Path.Equals(path))
    return false;
  gone_.Set(path);
  return true;
}

bool OneRename::TakeGone(TextRef path) {
  if (gone_.IsEmpty()) return false;
  const bool gone = TextRef(gone_).Equals(path);
  gone_.Clear();
  return gone;
}
