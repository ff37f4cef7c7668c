// The heap (heap.h).
#include "platform/dos/heap.h"

#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

using namespace dos;

namespace {

// The largest heap the program ever claims, as the host's arena: the
// conventional 640 KiB less the reserve.
constexpr uint32_t HeapCeiling = 655360;
constexpr uint8_t MaxBlocks = 32;

struct Block {
  uint16_t Segment;
  uint16_t Paragraphs;
};

uint16_t HeapReserve;
Block Blocks[MaxBlocks];
uint8_t BlockCount;

// The largest free DOS block, in bytes.
uint32_t LargestFree() {
  DosRegs r;
  r.AX = 0x4800;
  r.BX = 0xFFFF;
  if (DosCall(r) == 0) {
    // A whole megabyte cannot be free in real mode; give it back all the
    // same (should DOS refuse it, it is no block of the program's).
    DosRegs f;
    f.AX = 0x4900;
    f.ES = r.AX;
    (void)DosCall(f);
    return 0;
  }
  return static_cast<uint32_t>(r.BX) << 4;
}

}  // namespace

void DosPlatform::SetHeapReserve(uint16_t bytes) { HeapReserve = bytes; }

uint32_t DosPlatform::MaxAvail() {
  uint32_t largest = LargestFree();
  if (largest > HeapCeiling) largest = HeapCeiling;
  return largest > HeapReserve ? largest - HeapReserve : 0;
}

DosError DosPlatform::GetMem(uint16_t size, void*& block) {
  block = nullptr;
  if (size > MaxAvail() || BlockCount == MaxBlocks) return DosErr::HeapOverflow;
  uint16_t paragraphs = static_cast<uint16_t>((static_cast<uint32_t>(size) + 15) >> 4);
  if (paragraphs == 0) paragraphs = 1;
  DosRegs r;
  r.AX = 0x4800;
  r.BX = paragraphs;
  if (DosCall(r) != 0) return DosErr::HeapOverflow;
  Blocks[BlockCount++] = {r.AX, paragraphs};
  block = reinterpret_cast<void*>(static_cast<uintptr_t>(r.AX) << 16);
  return DosErr::None;
}

DosError DosPlatform::FreeMem(void* block, uint16_t size) {
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  uint16_t segment = static_cast<uint16_t>(p >> 16);
  uint16_t paragraphs = static_cast<uint16_t>((static_cast<uint32_t>(size) + 15) >> 4);
  if (paragraphs == 0) paragraphs = 1;
  // Only a block this program took, whole, can go back.
  uint8_t i = 0;
  while (i < BlockCount && Blocks[i].Segment != segment) ++i;
  if (!IsBlock(p) || static_cast<uint16_t>(p) != 0 || i == BlockCount || Blocks[i].Paragraphs != paragraphs)
    return DosErr::InvalidPointer;
  DosRegs r;
  r.AX = 0x4900;
  r.ES = segment;
  if (DosCall(r) != 0) return DosErr::InvalidPointer;
  Blocks[i] = Blocks[--BlockCount];
  return DosErr::None;
}
