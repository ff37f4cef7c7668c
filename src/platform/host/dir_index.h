#pragma once
// What the program sees of a host directory: its visible entries keyed by
// DOS name. A directory is read once, when the program first needs it, and
// from then on kept up to date by the program's own renames, creations,
// deletions and new directories, so that a lookup never rescans it. Two ways
// to one directory (two drives, a link) share one index, found by device and
// inode, so a change made through one is seen through the other.
//
// Each index's memory (its children, its links, the names born during a
// search, the entries not visible) goes stale as IndexReading says.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/host/beneath.h"
#include "platform/host/calls.h"
#include "platform/host/dos_names.h"
#include "platform/host/name_table.h"

class IndexStore;
struct DirIndex;

// A directory's descriptor lent for one service call, or to a copy's
// temporary for as long as it is written: it stays open for as long as the
// lease lives, whatever other directories are opened meanwhile.
class DirLease {
 public:
  DirLease() = default;
  DirLease(IndexStore& store, DirIndex& dir) : store_(&store), dir_(&dir) {}
  ~DirLease() { Drop(); }
  DirLease(DirLease&& other) noexcept : store_(other.store_), dir_(other.dir_) { other.dir_ = nullptr; }
  DirLease& operator=(DirLease&& other) noexcept;
  DirLease(const DirLease&) = delete;
  DirLease& operator=(const DirLease&) = delete;

  int Fd() const;
  // The identity of the directory that Fd() is (none without a lease).
  FileId Id() const;

 private:
  void Drop();
  IndexStore* store_ = nullptr;
  DirIndex* dir_ = nullptr;
};

// What the program knows of one host directory. Names is the truth, kept by
// the program's own changes; the rest remembers what is costly to find
// again, and says what makes it stale.
struct DirIndex {
  explicit DirIndex(PagePool& pool) : Names(pool) {}

  FileId Id;
  NameTable Names;
  // The indexes of those subdirectories that have been read; a name that
  // goes takes its child with it, a rename carries it to the new name.
  std::unordered_map<NameKey, DirIndex*, NameKeyHash> Children;
  // For symbolic links: the real path each leads to.
  std::unordered_map<NameKey, std::string, NameKeyHash> Links;
  // Names that came into being while a search of this directory was open,
  // with the serial of their birth: a search does not meet a name born
  // after it started. Emptied when the last search ends.
  std::unordered_map<NameKey, uint32_t, NameKeyHash> Births;
  uint32_t Searches = 0;
  // Host entries that are not DOS names, those beginning with "." aside, as
  // the directory was read: a search tells the user what it left alone.
  uint32_t NotDosNames = 0;
  // The host names, DOS names all, of the entries that are not visible at
  // all (a device, a FIFO, a dangling link) as the directory was read: a
  // name the program cannot make while they hold it.
  std::unordered_set<std::string> Unseen;
  // The host path by which the last walk (not a remembered one) reached this
  // directory, relative to that drive's directory: a walk after a directory
  // moved is never a remembered one, so the path holds.
  std::string HostPath;
  const DriveRoot* HostPathOf = nullptr;
  int Fd = -1;       // see IndexStore::Lend
  uint32_t Leases = 0;  // descriptors of it lent and not yet given back
  // The generation of the last change to Names (see IndexReading).
  uint64_t Changed = 0;

  IndexEntry* Find(const NameKey& name) { return Names.Find(name); }
  const std::string* LinkTarget(const NameKey& name) const;
  DirIndex* Child(const NameKey& name) const;
};

// What a memory of the index has read, and when: the one rule by which any
// such memory (a walk, a located path, a look at a file) goes stale.
//
// Every change to a directory's table (a name added or removed, an entry's
// flags edited, with what the index keeps beside that name) goes through the
// IndexStore, which takes its next generation and stamps the table with it
// (DirIndex::Changed). A memory records the tables it looked names up in and
// the generation at which it did; it holds while none of those tables carries
// a later stamp. A change to a table it did not read leaves it standing, and
// nothing else makes it stale: the entries it points to live in the tables
// it read, and a directory it reached by name is reached by that name again
// while the tables on the way say the same.
struct IndexReading {
  static constexpr uint8_t Most = 9;
  uint64_t Generation = 0;  // 0: nothing read, and nothing holds
  uint8_t Count = 0;        // past Most: too many tables to remember, nothing holds
  const DirIndex* Tables[Most];

  void Add(const DirIndex& dir) {
    if (Count < Most) Tables[Count] = &dir;
    if (Count <= Most) ++Count;
  }
  bool Holds() const {
    if (Generation == 0 || Count > Most) return false;
    for (uint8_t i = 0; i < Count; ++i)
      if (Tables[i]->Changed > Generation) return false;
    return true;
  }
};

class IndexStore {
 public:
  static constexpr size_t KeptDirs = 16;

  IndexStore();
  ~IndexStore();
  IndexStore(const IndexStore&) = delete;
  IndexStore& operator=(const IndexStore&) = delete;

  // Host paths are relative to a drive's directory, without a closing "/";
  // the empty path is that directory. The index of the directory at `rel`,
  // read now if no other path has led to it yet. Fails with the errno of
  // the failure (EXDEV: the path leads out of the drive).
  HostError Load(const DriveRoot& root, const std::string& rel, DirIndex*& out);

  // The changes to a table, each stamped with a new generation (see
  // IndexReading); the index changes in no other way.
  //
  // A new name made by the program, spelt as the DOS name. The reference
  // lasts until the next change to the directory.
  IndexEntry& AddOwn(DirIndex& dir, const NameKey& dosName, bool isDir);
  // The same for a name the table does not hold: it is not looked for there.
  IndexEntry& AddOwnNew(DirIndex& dir, const NameKey& dosName, bool isDir);
  // A name that is gone, with what the index kept beside it.
  void Remove(DirIndex& dir, const NameKey& dosName);
  // The name now holds a plain file of this run's making: an entry that was
  // there keeps its host spelling.
  void PlacedFile(DirIndex& dir, const NameKey& dosName);
  // The flags of an entry of the table, edited where it stands.
  void SetFlags(DirIndex& dir, IndexEntry& entry, uint8_t flags);

  // The generation now: a reading taken now holds until a table it read changes.
  uint64_t Generation() const { return generation_; }

  // Looks at one host entry the way Load does; false when it is not visible
  // (a link that leads nowhere, a device, a socket ...). Sets the entry's
  // directory and link flags, and `linkTarget` for a link.
  bool Examine(int dirFd, const char* hostName, unsigned char dtype, IndexEntry& entry, std::string& linkTarget);

  // Searches: a search that starts now meets no name born after it.
  uint32_t Serial() const { return serial_; }
  void SearchStarted(DirIndex& dir) { ++dir.Searches; }
  void SearchEnded(DirIndex& dir);

  // A descriptor of the directory, for calls on its names that leave the
  // host no path to walk. A few stay
  // open between calls, the least recently opened going first, but never
  // one that is still lent; only far below the process's limit, so that a
  // descriptor kept here never takes the place of a file the program opens;
  // and none while the program waits for an answer (DropKept), when the
  // user or another process may change the tree. One not kept is opened by
  // its HostPath, beneath the drive, and refused (ENOENT) unless it has the
  // device and inode of this index: a path that leads to another directory
  // now (renamed away, a link in its place) is no path to this one.
  HostError Lend(DirIndex& dir, DirLease& lease);
  void GiveBack(DirIndex& dir);
  void DropKept();
  // Takes the spare descriptors (see spares_) that are not held; false when
  // the process has none left for them.
  bool Refill();
  // How many descriptors stay open between calls.
  void KeepDirs(size_t count) { keep_ = count == 0 ? 1 : count; }

 private:
  // The index of the open directory `fd`, which it takes over.
  HostError Index(int fd, DirIndex*& out);
  HostError Fill(int fd, DirIndex& dir);
  void Born(DirIndex& dir, const NameKey& name);
  // What the index keeps beside a name that goes (its child, its link,
  // its birth), and the table's change.
  void ForgetBeside(DirIndex& dir, const NameKey& dosName);
  void Changed(DirIndex& dir) { dir.Changed = ++generation_; }
  void Trim();
  bool Keepable(int fd) const;
  // A directory opened beneath its drive; when every descriptor is taken,
  // in the place of one of the spares kept for this.
  int OpenDir(const DriveRoot& root, const std::string& rel, int flags);

  static constexpr int SpareHandles = 32;
  size_t keep_ = KeptDirs;
  rlim_t handleLimit_;  // of the process, when the store was made
  // Two descriptors held in reserve for the directories of one call, so
  // that a rename can reach both of its directories even when the program's
  // open files take every other descriptor.
  int spares_[2] = {-1, -1};

  PagePool pool_;
  std::vector<DirIndex*> open_;  // with a descriptor, the oldest first
  std::map<std::pair<dev_t, ino_t>, std::unique_ptr<DirIndex>> byId_;
  uint32_t serial_ = 0;
  uint64_t generation_ = 1;
};
