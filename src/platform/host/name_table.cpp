#include "platform/host/name_table.h"

#include <sys/mman.h>

#include <algorithm>

#include "platform/host/no_memory.h"

namespace {

void* MapPages(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

constexpr size_t ChunkPages = 16;

}  // namespace

// ---------------------------------------------------------------- pages

PagePool::~PagePool() {
  for (auto& [base, bytes] : mappings_) munmap(base, bytes);
}

IndexEntry* PagePool::Take() {
  if (!free_.empty()) {
    IndexEntry* page = free_.back();
    free_.pop_back();
    return page;
  }
  if (chunkLeft_ == 0) {
    void* chunk = MapPages(ChunkPages * PageBytes);
    if (chunk == nullptr) OutOfMemory();
    mappings_.emplace_back(chunk, ChunkPages * PageBytes);
    chunk_ = static_cast<unsigned char*>(chunk);
    chunkLeft_ = ChunkPages;
  }
  IndexEntry* page = reinterpret_cast<IndexEntry*>(chunk_);
  chunk_ += PageBytes;
  --chunkLeft_;
  return page;
}

void PagePool::Give(IndexEntry* page) { free_.push_back(page); }

void PagePool::Grow(Run& run, size_t entries) {
  size_t need = (entries + PerPage - 1) / PerPage;
  if (need <= run.Pages) return;
  size_t pages = std::max(ChunkPages, run.Pages * 2);
  while (pages < need) pages *= 2;
  // Growing the mapping moves pages, never copies them: a directory being
  // read is held once, not twice.
  void* p = run.Base == nullptr ? MapPages(pages * PageBytes)
                                : mremap(run.Base, run.Pages * PageBytes, pages * PageBytes, MREMAP_MAYMOVE);
  if (p == nullptr || p == MAP_FAILED) OutOfMemory();
  run.Base = static_cast<unsigned char*>(p);
  run.Pages = pages;
}

void PagePool::Spread(Run& run, size_t entries) {
  // Page p takes the entries from p * PerPage on; from the last page back,
  // each moves up by the bytes that the pages before it leave unused.
  size_t pages = (entries + PerPage - 1) / PerPage;
  for (size_t p = pages; p-- > 1;) {
    size_t first = p * PerPage;
    size_t count = std::min(PerPage, entries - first);
    std::memmove(run.Base + p * PageBytes, run.Base + first * sizeof(IndexEntry), count * sizeof(IndexEntry));
  }
}

void PagePool::Keep(Run& run, size_t entries) {
  if (run.Base == nullptr) return;
  size_t used = (entries + PerPage - 1) / PerPage;
  if (used < run.Pages) munmap(run.Base + used * PageBytes, (run.Pages - used) * PageBytes);
  // The kept pages are given back one by one as their blocks empty; the
  // mapping itself lives as long as the pool.
  if (used != 0) mappings_.emplace_back(run.Base, used * PageBytes);
  run = Run();
}

// ---------------------------------------------------------------- table

NameTable::~NameTable() { Clear(); }

void NameTable::Clear() {
  for (Block& block : blocks_) {
    for (uint32_t i = 0; i < block.Count; ++i) block.Items()[i].Release();
    pool_->Give(block.Page);
  }
  blocks_.clear();
  size_ = 0;
}

size_t NameTable::BlockFor(const NameOrder& name) const {
  size_t count = blocks_.size();
  auto lastOf = [this](size_t b) -> const IndexEntry& { return blocks_[b].Items()[blocks_[b].Count - 1]; };
  if (count == 0 || CompareOrder(lastOf(count - 1), name) < 0) return count;
  if (finger_ < count && CompareOrder(lastOf(finger_), name) >= 0 &&
      (finger_ == 0 || CompareOrder(lastOf(finger_ - 1), name) < 0))
    return finger_;
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (CompareOrder(lastOf(mid), name) < 0) lo = mid + 1;
    else hi = mid;
  }
  finger_ = lo;
  return lo;
}

size_t NameTable::ItemFor(size_t b, const NameOrder& name) const {
  const Block& block = blocks_[b];
  const IndexEntry* items = block.Items();
  if (CompareOrder(items[block.Count - 1], name) < 0) return block.Count;
  // The first item not before `name`: at the finger or the one after it?
  if (b == finger_) {
    for (size_t i = fingerItem_; i <= fingerItem_ + 1 && i < block.Count; ++i) {
      if (CompareOrder(items[i], name) >= 0 && (i == 0 || CompareOrder(items[i - 1], name) < 0)) {
        fingerItem_ = i;
        return i;
      }
    }
  }
  size_t lo = 0, hi = block.Count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (CompareOrder(items[mid], name) < 0) lo = mid + 1;
    else hi = mid;
  }
  finger_ = b;
  fingerItem_ = lo;
  return lo;
}

IndexEntry* NameTable::Find(const NameKey& name) {
  const NameOrder order{name};
  size_t b = BlockFor(order);
  if (b == blocks_.size()) return nullptr;
  Block& block = blocks_[b];
  size_t i = ItemFor(b, order);
  if (i == block.Count || CompareOrder(block.Items()[i], order) != 0) return nullptr;
  return &block.Items()[i];
}

IndexEntry& NameTable::Insert(const IndexEntry& entry) {
  constexpr uint32_t Full = PagePool::PerPage;
  ++size_;
  if (blocks_.empty()) {
    blocks_.push_back({pool_->Take(), 0, 1});
    blocks_[0].Page[0] = entry;
    return blocks_[0].Page[0];
  }
  const NameOrder order{entry};
  size_t b = BlockFor(order);
  if (b == blocks_.size()) --b;  // after every name: the end of the last block
  size_t i = ItemFor(b, order);

  if (blocks_[b].Count == Full) {
    // A full block. A name after every other gets a block of its own, one
    // before a whole block joins the block before it when that has room.
    // Elsewhere the block splits where the name goes: names that come in
    // order (a run filling a directory around names it already has) keep
    // filling the left part, and each part joins its neighbour when both
    // fit in one page, so that blocks stay full whatever the order.
    if (i == Full || (i == 0 && (b == 0 || blocks_[b - 1].Count == Full))) {
      size_t at = i == 0 ? b : b + 1;
      blocks_.insert(blocks_.begin() + static_cast<long>(at), Block{pool_->Take(), 0, 1});
      blocks_[at].Page[0] = entry;
      return blocks_[at].Page[0];
    }
    if (i == 0) {
      --b;
      i = blocks_[b].Count;
    } else {
      Block right{pool_->Take(), 0, Full - static_cast<uint32_t>(i)};
      std::memcpy(right.Page, blocks_[b].Items() + i, right.Count * sizeof(IndexEntry));
      blocks_[b].Count = static_cast<uint32_t>(i);
      blocks_.insert(blocks_.begin() + static_cast<long>(b) + 1, right);
      if (b + 2 < blocks_.size() && blocks_[b + 1].Count + blocks_[b + 2].Count <= Full) Join(b + 1);
      if (b > 0 && blocks_[b - 1].Count < Full) {
        // The left part fills up the block before it, and what is left of
        // it, if anything, takes the name.
        size_t room = Full - blocks_[b - 1].Count;
        if (room > i) {
          i += blocks_[b - 1].Count;
          Join(--b);
        } else {
          MoveFront(b, room);
          i -= room;
        }
      }
    }
  }
  Block& block = blocks_[b];
  // Room on the side that moves fewer entries, where there is room.
  if (block.First != 0 && (i < block.Count / 2 || block.First + block.Count == Full)) {
    std::memmove(block.Items() - 1, block.Items(), i * sizeof(IndexEntry));
    --block.First;
  } else {
    IndexEntry* items = block.Items();
    std::memmove(items + i + 1, items + i, (block.Count - i) * sizeof(IndexEntry));
  }
  ++block.Count;
  block.Items()[i] = entry;
  return block.Items()[i];
}

void NameTable::MoveFront(size_t b, size_t count) {
  Block& left = blocks_[b - 1];
  Block& block = blocks_[b];
  if (left.First + left.Count + count > PagePool::PerPage) {
    std::memmove(left.Page, left.Items(), left.Count * sizeof(IndexEntry));
    left.First = 0;
  }
  std::memcpy(left.Items() + left.Count, block.Items(), count * sizeof(IndexEntry));
  left.Count += static_cast<uint32_t>(count);
  block.First += static_cast<uint32_t>(count);
  block.Count -= static_cast<uint32_t>(count);
}

void NameTable::Join(size_t b) {
  Block& left = blocks_[b];
  const Block& right = blocks_[b + 1];
  if (left.First + left.Count + right.Count > PagePool::PerPage) {
    std::memmove(left.Page, left.Items(), left.Count * sizeof(IndexEntry));
    left.First = 0;
  }
  std::memcpy(left.Items() + left.Count, right.Items(), right.Count * sizeof(IndexEntry));
  left.Count += right.Count;
  pool_->Give(right.Page);
  blocks_.erase(blocks_.begin() + static_cast<long>(b) + 1);
}

void NameTable::Erase(const NameKey& name) {
  const NameOrder order{name};
  size_t b = BlockFor(order);
  if (b == blocks_.size()) return;
  Block& block = blocks_[b];
  size_t i = ItemFor(b, order);
  IndexEntry* items = block.Items();
  if (i == block.Count || CompareOrder(items[i], order) != 0) return;
  items[i].Release();
  if (i < block.Count / 2) {
    std::memmove(items + 1, items, i * sizeof(IndexEntry));
    ++block.First;
  } else {
    std::memmove(items + i, items + i + 1, (block.Count - i - 1) * sizeof(IndexEntry));
  }
  --block.Count;
  --size_;
  if (block.Count == 0) {
    pool_->Give(block.Page);
    blocks_.erase(blocks_.begin() + static_cast<long>(b));
  }
}

std::string NameTable::CheckInvariants() const {
  size_t total = 0;
  const IndexEntry* last = nullptr;
  for (size_t b = 0; b < blocks_.size(); ++b) {
    const Block& block = blocks_[b];
    std::string where = "block " + std::to_string(b);
    if (block.Count == 0) return where + " is empty";
    if (block.First + block.Count > PagePool::PerPage) return where + " runs past its page";
    for (uint32_t i = 0; i < block.Count; ++i) {
      const IndexEntry& entry = block.Items()[i];
      if (last != nullptr && CompareEntries(*last, entry) >= 0)
        return where + ", entry " + std::to_string(i) + ": not after the name before it";
      last = &entry;
    }
    total += block.Count;
  }
  if (total != size_) return "size " + std::to_string(size_) + ", entries " + std::to_string(total);
  return std::string();
}

NameTable::Cursor NameTable::FromOrder(const NameOrder& name) const {
  size_t b = BlockFor(name);
  if (b == blocks_.size()) return Cursor{b, 0};
  return Cursor{b, ItemFor(b, name)};
}

NameTable::Cursor NameTable::After(const NameKey& name) const {
  if (name.Empty()) return Cursor();
  const NameOrder order{name};
  Cursor cursor = FromOrder(order);
  const IndexEntry* at = At(cursor);
  if (at != nullptr && CompareOrder(*at, order) == 0) Advance(cursor);
  return cursor;
}

NameTable::Cursor NameTable::From(const NameKey& name) const { return FromOrder(NameOrder(name)); }

const IndexEntry* NameTable::At(const Cursor& cursor) const {
  if (cursor.Block >= blocks_.size()) return nullptr;
  return &blocks_[cursor.Block].Items()[cursor.Item];
}

void NameTable::Advance(Cursor& cursor) const {
  if (cursor.Block >= blocks_.size()) return;
  if (++cursor.Item >= blocks_[cursor.Block].Count) {
    ++cursor.Block;
    cursor.Item = 0;
  }
}

void NameTable::Adopt(unsigned char* pages, size_t count) {
  for (size_t done = 0, page = 0; done < count; done += PagePool::PerPage, ++page) {
    size_t n = std::min(PagePool::PerPage, count - done);
    blocks_.push_back({reinterpret_cast<IndexEntry*>(pages + page * PagePool::PageBytes), 0, static_cast<uint32_t>(n)});
  }
  size_ = count;
}

