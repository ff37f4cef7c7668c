// The heap arena: the real-mode limits the copy's buffer pool relies on.
#include <gtest/gtest.h>

#include "platform/host/heap_arena.h"

TEST(HostHeap, LimitsOfTheArena) {
  HeapArena heap;
  EXPECT_EQ(heap.MaxAvail(), 655360u);
  heap.SetReserve(1024);
  EXPECT_EQ(heap.MaxAvail(), 654336u);

  void* block = nullptr;
  EXPECT_EQ(heap.Get(65522, block), DosErr::HeapOverflow);
  std::vector<void*> blocks;
  for (;;) {
    if (heap.MaxAvail() < 65521) break;
    ASSERT_EQ(heap.Get(65521, block), DosErr::None);
    blocks.push_back(block);
  }
  EXPECT_EQ(blocks.size(), 9u);
  uint32_t rest = heap.MaxAvail();
  EXPECT_EQ(heap.Get(65521, block), DosErr::HeapOverflow);
  // The rest can be taken whole, and then nothing more: the reserve stays out of reach.
  ASSERT_EQ(heap.Get(static_cast<uint16_t>(rest), block), DosErr::None);
  EXPECT_EQ(heap.MaxAvail(), 0u);
  EXPECT_EQ(heap.Get(1, block), DosErr::HeapOverflow);
  EXPECT_EQ(heap.Free(block, static_cast<uint16_t>(rest)), DosErr::None);

  // Freed neighbours make one block again.
  ASSERT_EQ(heap.Free(blocks[3], 65521), DosErr::None);
  ASSERT_EQ(heap.Free(blocks[4], 65521), DosErr::None);
  EXPECT_GE(heap.MaxAvail(), 2u * 65521);
  ASSERT_EQ(heap.Get(65521, block), DosErr::None);
  EXPECT_EQ(block, blocks[3]);

  // Blocks are written to the end.
  static_cast<char*>(blocks[8])[65520] = 1;

  EXPECT_EQ(heap.Free(blocks[4], 65521), DosErr::InvalidPointer);  // freed, and now the start of the free rest
  EXPECT_EQ(heap.Free(blocks[5], 100), DosErr::InvalidPointer);    // not the size it was taken with
  int outside = 0;
  EXPECT_EQ(heap.Free(&outside, 4), DosErr::InvalidPointer);
  EXPECT_EQ(heap.Free(static_cast<char*>(blocks[6]) + 8, 8), DosErr::InvalidPointer);
  for (size_t i : {0, 1, 2, 5, 6, 7, 8}) EXPECT_EQ(heap.Free(blocks[i], 65521), DosErr::None);
  EXPECT_EQ(heap.Free(block, 65521), DosErr::None);
  EXPECT_EQ(heap.MaxAvail(), 654336u);
}
