#pragma once
// The program's heap: one arena of 655,360 bytes, as much as real mode could
// ever give, so that the copy's buffer pool behaves as it does under DOS. The
// bookkeeping lives outside the arena: pages never handed out are never
// touched and cost no memory.
#include <cstdint>
#include <vector>

#include "platform/dos_services.h"

class HeapArena {
 public:
  static constexpr uint32_t Size = 655360;
  static constexpr uint16_t LargestBlock = 65521;

  HeapArena();
  ~HeapArena();
  HeapArena(const HeapArena&) = delete;
  HeapArena& operator=(const HeapArena&) = delete;

  void SetReserve(uint16_t bytes);
  uint32_t MaxAvail() const;
  DosError Get(uint16_t size, void*& block);
  DosError Free(void* block, uint16_t size);

 private:
  struct Block {
    uint32_t Offset;
    uint32_t Size;
    bool Used;
  };
  uint32_t Limit() const;  // the first byte the reserve keeps out of reach

  uint8_t* base_ = nullptr;
  uint32_t reserve_ = 0;
  std::vector<Block> blocks_;  // in address order, covering the whole arena
};
