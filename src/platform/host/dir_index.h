#pragma once
// What the program sees of a host directory: its visible entries keyed by
// DOS name. A directory is read once, when the program first needs it, and
// from then on kept up to date by the program's own renames, creations,
// deletions and new directories, so that a lookup never rescans it. Two ways
// to one directory (two drives, a link) share one index, found by device and
// inode, so a change made through one is seen through the other.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

struct DirIndex;

struct IndexEntry {
  std::string Host;        // the host name; empty when it is the DOS name itself
  std::string LinkTarget;  // for a symbolic link: the real path it leads to
  DirIndex* Child = nullptr;  // a directory's own index, once it has been read
  uint64_t Serial = 0;     // new for every name the index takes in: a search tells
                           // the file it listed from a later one of the same name
  bool IsDir = false;
  bool IsLink = false;
  bool Shadows = false;    // other host names fold to this DOS name

  const std::string& HostName(const std::string& dosName) const { return Host.empty() ? dosName : Host; }
};

struct DirIndex {
  dev_t Dev = 0;
  ino_t Ino = 0;
  std::unordered_map<std::string, IndexEntry> Entries;
};

class IndexStore {
 public:
  // Host paths are absolute, without a closing "/"; the empty path is "/".
  // The index of the directory at `hostPath`, read now if no other path has
  // led to it yet. Returns 0 or the errno of the failure.
  int Load(const std::string& hostPath, DirIndex*& out);

  // Read the directory again, keeping the serials of the entries that did
  // not change: needed when a winner among several host spellings goes and
  // one of the others becomes visible.
  int Reload(const std::string& hostPath, DirIndex& dir);

  // A new name made by the program, spelt as the DOS name.
  IndexEntry& AddOwn(DirIndex& dir, const std::string& dosName, bool isDir);

  // Looks at one host entry the way Load does; false when it is not visible
  // (a link that leads nowhere, a device, a socket ...).
  bool Examine(const std::string& dirHostPath, int dirFd, const char* hostName, unsigned char dtype,
               IndexEntry& entry);

  uint64_t NextSerial() { return ++serial_; }

 private:
  int Fill(int fd, const std::string& hostPath, DirIndex& dir);

  std::map<std::pair<dev_t, ino_t>, std::unique_ptr<DirIndex>> byId_;
  uint64_t serial_ = 0;
};
