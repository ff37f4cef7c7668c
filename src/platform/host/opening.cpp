#include "platform/host/opening.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "platform/host/errno_map.h"
#include "platform/host/in_hand.h"

namespace {

// A file larger than the buffer pool is copied in several passes.
constexpr off_t LargeFile = 1 << 20;

}  // namespace

DosError Opening::AddImage(std::unique_ptr<ImageFile> image, DosError opened, FileHandle& file) {
  if (opened != DosErr::None) return opened;
  OpenedFile added;
  added.Kind = FileKind::Image;
  added.Image = std::move(image);
  return files_.Add(std::move(added), file);
}

DosError Opening::Open(TextRef path, TextRef target, FileHandle& file) {
  // Parameter 0 is a host path, and the one host path the program may open.
  if (images_.IsProgram(path)) {
    auto image = std::make_unique<ImageFile>();
    DosError opened = images_.OpenProgram(path, *image);
    return AddImage(std::move(image), opened, file);
  }

  // A source opened for a copy begins that file's move.
  if (!target.IsEmpty()) inhand::Begin(path, target);
  Place place;
  if (DosError error = lookup_.LocateFile(path, place)) return error;
  if (place.Entry->IsDir()) return DosErr::AccessDenied;
  Reach at;
  if (DosError error = lookup_.ReachOf(place, at)) return error;
  OpenedFile opened;
  // A move across drives on one file system is one rename, where it can be.
  if (!target.IsEmpty() && rename_.Open(path, target, place, at, opened)) {
    if (HostError error = lookup_.Recognise(place, opened.Stat)) return error.For(dosmap::Op::File);
    return files_.Add(std::move(opened), file);
  }
  int fd = -1;
  HostError error = lookup_.OpenLeaf(place, at, O_RDWR | O_NONBLOCK, fd);
  if (!error) error = KeepIfRegular(fd, opened.Stat);
  if (error) {
    // Some running program: read where it lies, and replaced whole at the
    // close, in its directory within the drive.
    if (error.Error() == ETXTBSY) {
      int dir = fcntl(at.Dir, F_DUPFD_CLOEXEC, 0);
      int running = -1;
      if (dir >= 0) (void)lookup_.OpenLeaf(place, at, O_RDONLY | O_NONBLOCK, running);  // the open below says why
      auto image = std::make_unique<ImageFile>();
      DosError result = images_.OpenRunning(dir, at.Name(), running, path, *image);
      return AddImage(std::move(image), result, file);
    }
    return error.For(dosmap::Op::File);
  }
  opened.Fd = fd;
  if (HostError seen = lookup_.Recognise(place, opened.Stat)) {
    close(fd);
    return seen.For(dosmap::Op::File);
  }
  // Read-only is the layer's own rule, so that it holds for root too; a
  // DOS file is at most 4 GiB - 1 long, and a longer one would be copied
  // short and then deleted.
  if ((opened.Stat.st_mode & S_IWUSR) == 0 || opened.Stat.st_size > 0xFFFFFFFFLL) {
    close(fd);
    return DosErr::AccessDenied;
  }
  // A large file is read straight through, pass after pass: ask for the
  // longer read-ahead.
  if (opened.Stat.st_size >= LargeFile) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  opened.Holes.Holes = HasHoles(opened.Stat);
  opened.StatValid = true;
  return files_.Add(std::move(opened), file);
}
