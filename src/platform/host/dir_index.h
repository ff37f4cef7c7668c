#pragma once
// What the program sees of a host directory: its visible entries keyed by
// DOS name. A directory is read once, when the program first needs it, and
// from then on kept up to date by the program's own renames, creations,
// deletions and new directories, so that a lookup never rescans it. Two ways
// to one directory (two drives, a link) share one index, found by device and
// inode, so a change made through one is seen through the other.
//
// The entries of a directory stand in DOS name order, 12 bytes each, in
// blocks of one memory page: a directory of a hundred thousand names takes
// about 1.2 MB, a search walks it in order without a copy of its own, and a
// block that empties goes back to a pool from which the next block of any
// directory is taken. A run that moves every file from one directory into
// another therefore holds each name about once.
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
#include "platform/host/dos_names.h"

inline bool operator==(const NameKey& a, const NameKey& b) { return std::memcmp(a.Chars, b.Chars, NameKey::Max) == 0; }
inline bool operator!=(const NameKey& a, const NameKey& b) { return !(a == b); }

struct NameKeyHash {
  size_t operator()(const NameKey& key) const;
};

// A name in 11 bytes that compare, byte by byte and with a to z taken as
// A to Z, as the DOS names do: the name padded to 8, the extension to 3.
// Right after a short name stands "." when an extension follows (no name
// character sorts the same) and NUL otherwise; all other padding is NUL.
// An index entry keeps the host's spelling in it.
struct PackedName {
  unsigned char Bytes[11] = {};

  PackedName() = default;
  explicit PackedName(const NameKey& name);
  NameKey Unpacked() const;
};

// Eight bytes with a to z turned into A to Z, all other bytes as they are.
inline uint64_t FoldCase(uint64_t x) {
  uint64_t low = x & 0x7F7F7F7F7F7F7F7Full;
  uint64_t fromA = low + 0x1F1F1F1F1F1F1F1Full;  // top bit where a byte is 'a' or above
  uint64_t pastZ = low + 0x0505050505050505ull;  // top bit where it is above 'z'
  uint64_t lower = fromA & ~pastZ & ~x & 0x8080808080808080ull;
  return x ^ (lower >> 2);
}

// Negative, zero or positive as the name at `a` sorts before, with or after
// the one at `b` (11 bytes each), case aside. The first eight bytes are read
// as one word and byte-swapped into name order: a little-endian host only.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ComparePacked reads names as little-endian words");
inline int ComparePacked(const unsigned char* a, const unsigned char* b) {
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  x = FoldCase(x);
  y = FoldCase(y);
  if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  uint64_t u = FoldCase(static_cast<uint64_t>(a[8]) << 16 | static_cast<uint64_t>(a[9]) << 8 | a[10]);
  uint64_t v = FoldCase(static_cast<uint64_t>(b[8]) << 16 | static_cast<uint64_t>(b[9]) << 8 | b[10]);
  return u == v ? 0 : (u < v ? -1 : 1);
}

// One visible host entry: its name packed as the host spells it (the host
// name differs from the DOS name only in the case of a to z) and what it is.
struct IndexEntry {
  enum : uint8_t {
    Dir = 1,
    Link = 2,
    Own = 4,  // made or moved into place by this process
  };

  PackedName Name;
  uint8_t Flags = 0;

  // `lower`: bit i for a lower-case letter at position i of the name text.
  static IndexEntry Of(const NameKey& name, uint16_t lower, uint8_t flags);

  uint8_t Bits() const { return Flags; }
  void SetBits(uint8_t bits) { Flags = bits; }
  void Mark(uint8_t flag) { Flags = static_cast<uint8_t>(Flags | flag); }
  bool Has(uint8_t flag) const { return (Flags & flag) != 0; }
  bool IsDir() const { return Has(Dir); }
  bool IsLink() const { return Has(Link); }
  // The same host spelling, case and all.
  bool SpeltAs(const IndexEntry& other) const { return std::memcmp(Name.Bytes, other.Name.Bytes, 11) == 0; }

  NameKey DosName() const;
  // The host name, NUL-terminated.
  void HostSpelling(char (&out)[NameKey::Max + 1]) const;
  void AppendHostName(std::string& out) const;
  std::string HostName() const;
};
static_assert(sizeof(IndexEntry) == 12, "an entry is kept compact");

class PagePool;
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

 private:
  void Drop();
  IndexStore* store_ = nullptr;
  DirIndex* dir_ = nullptr;
};

// The entries of one directory in name order, in page-sized blocks.
// Invariants (CheckInvariants): every block holds 1 to PerPage entries, in
// [First, First + Count) of its own page; the names ascend strictly, case
// folded, through each block and from one block to the next; Size() is the
// sum of the counts. The finger is only a guess, checked before it is used.
class NameTable {
 public:
  // A place in the table; any change to the table makes it stale.
  struct Cursor {
    size_t Block = 0;
    size_t Item = 0;
  };

  explicit NameTable(PagePool& pool) : pool_(&pool) {}
  ~NameTable();
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  size_t Size() const { return size_; }
  size_t Blocks() const { return blocks_.size(); }
  IndexEntry* Find(const NameKey& name);
  // The name must not be there yet. The reference lasts until the next change.
  IndexEntry& Insert(const IndexEntry& entry);
  void Erase(const NameKey& name);
  void Clear();

  // The first entry after `name` (from the start when `name` is empty), or
  // the first that is not before it.
  Cursor After(const NameKey& name) const;
  Cursor From(const NameKey& name) const;
  const IndexEntry* At(const Cursor& cursor) const;
  void Advance(Cursor& cursor) const;

  // Takes over `count` entries in name order, PerPage to each page of
  // `pages`, which the pool handed out as one run; the table must be empty.
  void Adopt(unsigned char* pages, size_t count);

  // Empty when the invariants above hold, else the first one broken.
  std::string CheckInvariants() const;

  template <typename Visit>
  void ForEach(Visit visit) {
    for (const Block& block : blocks_)
      for (uint32_t i = 0; i < block.Count; ++i) visit(block.Items()[i]);
  }

 private:
  // A page holds its entries in [First, First + Count): names that leave
  // from the front, as a run takes them, move nothing.
  struct Block {
    IndexEntry* Page;
    uint32_t First;
    uint32_t Count;
    IndexEntry* Items() const { return Page + First; }
  };
  // The first block whose last name is not before `name`; blocks_.size() if none.
  size_t BlockFor(const PackedName& name) const;
  size_t ItemFor(size_t block, const PackedName& name) const;
  // Block b takes in the entries of the block after it, which must fit.
  void Join(size_t b);
  // The first `count` entries of block b go to the end of the block before.
  void MoveFront(size_t b, size_t count);
  Cursor FromPacked(const PackedName& name) const;

  PagePool* pool_;
  std::vector<Block> blocks_;
  size_t size_ = 0;
  // Where the last search ended: a run goes through a directory in name
  // order, and its next name is almost always there or just after it.
  mutable size_t finger_ = 0;
  mutable size_t fingerItem_ = 0;
};

// What the program knows of one host directory. Names is the truth, kept by
// the program's own changes; the rest remembers what is costly to find
// again, and says what makes it stale.
struct DirIndex {
  explicit DirIndex(PagePool& pool) : Names(pool) {}

  dev_t Dev = 0;
  ino_t Ino = 0;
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
  int8_t DefaultAcl = -1;  // a new file here takes a default ACL: 1, 0, or -1 not looked at yet
  int8_t TakesRename = -1;  // HostServices::TakesRename: 1, 0, or -1 not looked at yet
  uint64_t MountId = 0;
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

// Memory pages for the tables' blocks, kept for reuse when a block empties.
class PagePool {
 public:
  static constexpr size_t PageBytes = 4096;
  static constexpr size_t PerPage = PageBytes / sizeof(IndexEntry);

  PagePool() = default;
  ~PagePool();
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  IndexEntry* Take();
  void Give(IndexEntry* page);

  // A run of pages that grows while a directory is read, its entries one
  // after the other (Flat) to be sorted there. Spread lays `entries` of them
  // out PerPage to a page; Keep then hands those pages to a table and
  // returns the rest to the system.
  struct Run {
    unsigned char* Base = nullptr;
    size_t Pages = 0;
    IndexEntry* Flat() const { return reinterpret_cast<IndexEntry*>(Base); }
  };
  void Grow(Run& run, size_t entries);
  static void Spread(Run& run, size_t entries);
  void Keep(Run& run, size_t entries);

 private:
  std::vector<IndexEntry*> free_;
  unsigned char* chunk_ = nullptr;  // pages not handed out yet
  size_t chunkLeft_ = 0;
  std::vector<std::pair<void*, size_t>> mappings_;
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
  // read now if no other path has led to it yet. Returns 0 or the errno of
  // the failure (EXDEV: the path leads out of the drive).
  int Load(const DriveRoot& root, const std::string& rel, DirIndex*& out);

  // The changes to a table, each stamped with a new generation (see
  // IndexReading); the index changes in no other way.
  //
  // A new name made by the program, spelt as the DOS name. The reference
  // lasts until the next change to the directory.
  IndexEntry& AddOwn(DirIndex& dir, const NameKey& dosName, bool isDir);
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
  // host no path to walk. Returns 0 or the errno of the failure. A few stay
  // open between calls, the least recently opened going first, but never
  // one that is still lent; only far below the process's limit, so that a
  // descriptor kept here never takes the place of a file the program opens;
  // and none while the program waits for an answer (DropKept), when the
  // user or another process may change the tree. One not kept is opened by
  // its HostPath, beneath the drive, and refused (ENOENT) unless it has the
  // device and inode of this index: a path that leads to another directory
  // now (renamed away, a link in its place) is no path to this one.
  int Lend(DirIndex& dir, DirLease& lease);
  void GiveBack(DirIndex& dir);
  void DropKept();
  // Takes the spare descriptors (see spares_) that are not held; false when
  // the process has none left for them.
  bool Refill();
  // How many descriptors stay open between calls.
  void KeepDirs(size_t count) { keep_ = count == 0 ? 1 : count; }

 private:
  // The index of the open directory `fd`, which it takes over.
  int Index(int fd, DirIndex*& out);
  int Fill(int fd, DirIndex& dir);
  void Born(DirIndex& dir, const NameKey& name);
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
