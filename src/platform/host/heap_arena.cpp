#include "platform/host/heap_arena.h"

#include <sys/mman.h>

#include <algorithm>

#include "platform/host/no_memory.h"

namespace {
constexpr uint32_t Granule = 8;
uint32_t RoundUp(uint32_t n) { return (n + Granule - 1) & ~(Granule - 1); }
}  // namespace

HeapArena::HeapArena() {
  void* p = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) OutOfMemory();
  base_ = static_cast<uint8_t*>(p);
  blocks_.push_back({0, Size, false});
}

HeapArena::~HeapArena() { munmap(base_, Size); }

void HeapArena::SetReserve(uint16_t bytes) { reserve_ = bytes; }

uint32_t HeapArena::Limit() const { return (Size - reserve_) & ~(Granule - 1); }

uint32_t HeapArena::MaxAvail() const {
  uint32_t best = 0;
  uint32_t limit = Limit();
  for (const Block& b : blocks_) {
    if (b.Used || b.Offset >= limit) continue;
    best = std::max(best, std::min(b.Offset + b.Size, limit) - b.Offset);
  }
  return best;
}

DosError HeapArena::Get(uint16_t size, void*& block) {
  if (size == 0) {
    block = nullptr;
    return DosErr::None;
  }
  if (size > LargestBlock) return DosErr::HeapOverflow;
  uint32_t want = RoundUp(size);
  uint32_t limit = Limit();
  for (size_t i = 0; i < blocks_.size(); ++i) {
    Block& b = blocks_[i];
    if (b.Used || b.Offset >= limit || std::min(b.Offset + b.Size, limit) - b.Offset < want) continue;
    if (b.Size > want) blocks_.insert(blocks_.begin() + static_cast<long>(i) + 1, {b.Offset + want, b.Size - want, false});
    blocks_[i].Size = want;
    blocks_[i].Used = true;
    block = base_ + blocks_[i].Offset;
    return DosErr::None;
  }
  return DosErr::HeapOverflow;
}

DosError HeapArena::Free(void* block, uint16_t size) {
  if (block == nullptr && size == 0) return DosErr::None;
  uint8_t* p = static_cast<uint8_t*>(block);
  if (p < base_ || p >= base_ + Size) return DosErr::InvalidPointer;
  uint32_t offset = static_cast<uint32_t>(p - base_);
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), offset,
                             [](const Block& b, uint32_t off) { return b.Offset < off; });
  if (it == blocks_.end() || it->Offset != offset || !it->Used || it->Size != RoundUp(size))
    return DosErr::InvalidPointer;
  it->Used = false;
  // Coalesce with the free neighbours so that MaxAvail sees the whole hole.
  size_t i = static_cast<size_t>(it - blocks_.begin());
  if (i + 1 < blocks_.size() && !blocks_[i + 1].Used) {
    blocks_[i].Size += blocks_[i + 1].Size;
    blocks_.erase(blocks_.begin() + static_cast<long>(i) + 1);
  }
  if (i > 0 && !blocks_[i - 1].Used) {
    blocks_[i - 1].Size += blocks_[i].Size;
    blocks_.erase(blocks_.begin() + static_cast<long>(i));
  }
  return DosErr::None;
}
