#include "platform/host/dir_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/host/dos_names.h"

namespace {

// Where several host names fold to one DOS name, the one spelt exactly in
// upper case wins, else the first in byte order.
bool Beats(const std::string& dosName, const std::string& candidate, const std::string& holder) {
  if (holder == dosName) return false;
  if (candidate == dosName) return true;
  return candidate < holder;
}

}  // namespace

bool IndexStore::Examine(const std::string& dirHostPath, int dirFd, const char* hostName, unsigned char dtype,
                         IndexEntry& entry) {
  entry.IsLink = false;
  entry.LinkTarget.clear();
  if (dtype == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dirFd, hostName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(st.st_mode)) dtype = DT_REG;
    else if (S_ISDIR(st.st_mode)) dtype = DT_DIR;
    else if (S_ISLNK(st.st_mode)) dtype = DT_LNK;
    else return false;
  }
  if (dtype == DT_REG || dtype == DT_DIR) {
    entry.IsDir = dtype == DT_DIR;
    return true;
  }
  if (dtype != DT_LNK) return false;
  // A link counts as what it leads to; whether that place lies inside the
  // drive is decided per drive, from the real path kept here.
  struct stat st;
  if (fstatat(dirFd, hostName, &st, 0) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  std::string full = dirHostPath + "/" + hostName;
  char* real = realpath(full.c_str(), nullptr);
  if (real == nullptr) return false;
  entry.LinkTarget = real;
  free(real);
  entry.IsDir = S_ISDIR(st.st_mode);
  entry.IsLink = true;
  return true;
}

int IndexStore::Fill(int fd, const std::string& hostPath, DirIndex& dir) {
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    int error = errno;
    close(fd);
    return error;
  }
  std::string dos;
  for (;;) {
    errno = 0;
    struct dirent* d = readdir(stream);
    if (d == nullptr) break;
    if (!dosnames::HostToDos(d->d_name, dos)) continue;
    IndexEntry entry;
    if (!Examine(hostPath, dirfd(stream), d->d_name, d->d_type, entry)) continue;
    std::string host = d->d_name;
    auto found = dir.Entries.find(dos);
    if (found == dir.Entries.end()) {
      if (host != dos) entry.Host = std::move(host);
      dir.Entries.emplace(dos, std::move(entry));
      continue;
    }
    IndexEntry& holder = found->second;
    holder.Shadows = true;
    if (Beats(dos, host, holder.HostName(dos))) {
      entry.Host = host == dos ? std::string() : std::move(host);
      entry.Shadows = true;
      holder = std::move(entry);
    }
  }
  int error = errno;
  closedir(stream);
  return error;
}

int IndexStore::Load(const std::string& hostPath, DirIndex*& out) {
  int fd = open(hostPath.empty() ? "/" : hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  auto key = std::make_pair(st.st_dev, st.st_ino);
  auto found = byId_.find(key);
  if (found != byId_.end()) {
    close(fd);
    out = found->second.get();
    return 0;
  }
  auto dir = std::make_unique<DirIndex>();
  dir->Dev = st.st_dev;
  dir->Ino = st.st_ino;
  int error = Fill(fd, hostPath, *dir);
  if (error != 0) return error;
  for (auto& [name, entry] : dir->Entries) entry.Serial = NextSerial();
  out = dir.get();
  byId_.emplace(key, std::move(dir));
  return 0;
}

int IndexStore::Reload(const std::string& hostPath, DirIndex& dir) {
  int fd = open(hostPath.empty() ? "/" : hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DirIndex fresh;
  int error = Fill(fd, hostPath, fresh);
  if (error != 0) return error;
  for (auto& [name, entry] : fresh.Entries) {
    auto old = dir.Entries.find(name);
    if (old != dir.Entries.end() && old->second.Host == entry.Host && old->second.IsDir == entry.IsDir) {
      entry.Serial = old->second.Serial;
      entry.Child = old->second.Child;
    } else {
      entry.Serial = NextSerial();
    }
  }
  dir.Entries = std::move(fresh.Entries);
  return 0;
}

IndexEntry& IndexStore::AddOwn(DirIndex& dir, const std::string& dosName, bool isDir) {
  IndexEntry& entry = dir.Entries[dosName];
  entry = IndexEntry();
  entry.IsDir = isDir;
  entry.Serial = NextSerial();
  return entry;
}
