#pragma once
// The entries of a directory as the index keeps them: visible names, packed
// so that they compare as DOS names do, in DOS name order, 12 bytes each, in
// blocks of one memory page. A directory of a hundred thousand names takes
// about 1.2 MB, a search walks it in order without a copy of its own, and a
// block that empties goes back to a pool from which the next block of any
// directory is taken. A run that moves every file from one directory into
// another therefore holds each name about once.
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

