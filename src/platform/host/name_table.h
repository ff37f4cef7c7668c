#pragma once
// The entries of a directory as the index keeps them: visible names
// (index_entry.h), 10 bytes each, in DOS name order, in blocks of one memory
// page. A directory of a hundred thousand names takes about 1 MB, a search
// walks it in order without a copy of its own, and a block that empties
// goes back to a pool from which the next block of any directory is taken.
// A run that moves every file from one directory into another therefore
// holds each name about once.
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/index_entry.h"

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
  size_t BlockFor(const NameOrder& name) const;
  size_t ItemFor(size_t block, const NameOrder& name) const;
  // Block b takes in the entries of the block after it, which must fit.
  void Join(size_t b);
  // The first `count` entries of block b go to the end of the block before.
  void MoveFront(size_t b, size_t count);
  Cursor FromOrder(const NameOrder& name) const;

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

