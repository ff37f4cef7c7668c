// Writing a file beside its name, then giving it the name (see beside.h).
#include "platform/host/beside.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>


namespace {

// The named temporary in hand, for a signal that ends the process: its
// name is written before its directory is published.
struct {
  std::atomic<int> Dir{-1};
  char Name[40];
} inHand;

// Unnamed files are given their name through /proc: without it, every
// temporary is named from the start.
bool CanNameUnnamed() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

// Names are put together by hand here: a signal handler names the copies
// that wait for a commit too (GiveName), and may not format.
char* PutText(char* at, const char* text) {
  while (*text != '\0') *at++ = *text++;
  return at;
}

char* PutNumber(char* at, unsigned long number) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count != 0) *at++ = digits[--count];
  return at;
}

// A name that no DOS name can spell (the leading dot), so no listing shows
// it and no user file can be it.
void HiddenName(unsigned attempt, char (&name)[HiddenNameMax]) {
  char* at = PutText(name, ".tarvex-");
  at = PutNumber(at, static_cast<unsigned long>(getpid()));
  at = PutText(at, "-");
  at = PutNumber(at, attempt);
  *PutText(at, ".tmp") = '\0';
}

std::string HiddenName(unsigned attempt) {
  char name[HiddenNameMax];
  HiddenName(attempt, name);
  return name;
}

// Links the unnamed file open as `fd` as `name` in `dir`: by the descriptor
// itself where the kernel allows it (a file this process opened, on Linux
// 6.10 and later, or with CAP_DAC_READ_SEARCH), which spares it the walk
// through /proc; else through /proc. 0 or the errno of the failure.
HostError LinkUnnamed(int fd, int dir, const char* name) {
  static std::atomic<bool> byDescriptor{true};
  if (byDescriptor.load()) {
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return HostError();
    if (errno != ENOENT && errno != EPERM) return HostError::Last();
    byDescriptor.store(false);
  }
  char self[40];
  *PutNumber(PutText(self, "/proc/self/fd/"), static_cast<unsigned long>(fd)) = '\0';
  if (linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0) return HostError();
  return HostError::Last();
}


// A file system that keeps no sync of its own for a file or a directory
// (some FUSE views answer EINVAL) is synced whole.
bool NoOwnSync(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// A sync, or where the file system keeps none of its own for the file, a
// sync of the file system.
HostError SyncOrWhole(int fd, int synced) {
  if (synced == 0) return HostError();
  if (!NoOwnSync(errno)) return HostError::Last();
  return syncfs(fd) == 0 ? HostError() : HostError::Last();
}

}  // namespace

HostError NewTemporary(int dir, mode_t mode, int& fd, std::string& leaf) {
  leaf.clear();
  if (CanNameUnnamed()) {
    fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) return HostError();
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return HostError::Last();
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = HiddenName(attempt);
    fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      HoldNamedTemporary(dir, name.c_str());
      leaf = std::move(name);
      return HostError();
    }
    if (errno != EEXIST) return HostError::Last();
  }
  return HostError::Errno(EEXIST);
}

HostError GiveName(int fd, int dir, char (&leaf)[HiddenNameMax], const char* name, bool replace) {
  if (leaf[0] == '\0') {
    if (!replace) return LinkUnnamed(fd, dir, name);
    // A link cannot replace a file: the copy gets a hidden name for the rename.
    for (unsigned attempt = 0; leaf[0] == '\0'; ++attempt) {
      char hidden[HiddenNameMax];
      HiddenName(attempt, hidden);
      HostError error = LinkUnnamed(fd, dir, hidden);
      if (!error) {
        HoldNamedTemporary(dir, hidden);
        std::memcpy(leaf, hidden, sizeof leaf);
      } else if (error.Error() != EEXIST || attempt == 100) {
        return error;
      }
    }
  }
  HostError error = replace ? RenameOver(dir, leaf, dir, name) : RenameNoReplace(dir, leaf, dir, name);
  if (error) unlinkat(dir, leaf, 0);
  ReleaseNamedTemporary();
  leaf[0] = '\0';
  return error;
}

HostError NameTemporary(int fd, int dir, std::string& leaf, const char* name, bool replace) {
  char hidden[HiddenNameMax] = {};
  std::strncpy(hidden, leaf.c_str(), sizeof hidden - 1);
  leaf.clear();
  return GiveName(fd, dir, hidden, name, replace);
}

void AbandonTemporary(int dir, std::string& leaf) {
  if (!leaf.empty()) unlinkat(dir, leaf.c_str(), 0);
  ReleaseNamedTemporary();
  leaf.clear();
}

HostError SyncData(int fd) { return SyncOrWhole(fd, fdatasync(fd)); }

HostError SyncNames(int dir) {
  OwnedFd fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return HostError::Last();
  return SyncOrWhole(fd.Get(), fsync(fd.Get()));
}

HostError CopyBytes(int in, int out, off_t length) {
  auto want = [&]() { return static_cast<size_t>(length < 0 ? 1 << 30 : std::min<off_t>(length, 1 << 30)); };
  while (length != 0) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, want(), 0);
    if (n == 0) return HostError();
    if (n > 0) {
      if (length > 0) length -= n;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return HostError::Last();
    break;
  }
  // Where the kernel copies nothing between these file systems itself.
  static char buffer[1 << 16];
  while (length != 0) {
    ssize_t n = read(in, buffer, std::min(sizeof buffer, want()));
    if (n == 0) return HostError();
    if (n < 0) {
      if (errno == EINTR) continue;
      return HostError::Last();
    }
    if (HostError error = WriteAll(out, buffer, static_cast<size_t>(n))) return error;
    if (length > 0) length -= n;
  }
  return HostError();
}

HostError CopyData(int in, int out, const struct stat& st) {
  if (!HasHoles(st)) return CopyBytes(in, out, -1);
  for (off_t at = 0; at < st.st_size;) {
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;
    if (data < 0) return HostError::Last();
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) return HostError::Last();
    if (lseek(in, data, SEEK_SET) < 0 || lseek(out, data, SEEK_SET) < 0) return HostError::Last();
    if (HostError error = CopyBytes(in, out, hole - data)) return error;
    at = hole;
  }
  return ftruncate(out, st.st_size) == 0 ? HostError() : HostError::Last();
}

CopyBeside::~CopyBeside() { AbandonTemporary(dir_, temp_); }

HostError CopyBeside::Begin(mode_t mode) {
  int fd = -1;
  HostError error = NewTemporary(dir_, mode, fd, temp_);
  out_.Reset(fd);
  if (error) return error;
  return fstat(fd, &made_) == 0 ? HostError() : HostError::Last();
}

HostError CopyBeside::Name(const char* name, bool replace) {
  HostError error = NameTemporary(out_.Get(), dir_, temp_, name, replace);
  named_ = !error;
  return error;
}

void HoldNamedTemporary(int dir, const char* name) {
  inHand.Dir.store(-1);
  std::memcpy(inHand.Name, name, strnlen(name, sizeof inHand.Name - 1));
  inHand.Name[strnlen(name, sizeof inHand.Name - 1)] = '\0';
  inHand.Dir.store(dir);
}

void ReleaseNamedTemporary() { inHand.Dir.store(-1); }


void RemoveNamedTemporary() {
  int dir = inHand.Dir.exchange(-1);
  if (dir >= 0) unlinkat(dir, inHand.Name, 0);
}
