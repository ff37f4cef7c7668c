#pragma once
// The heap: blocks are DOS memory blocks (48h/49h), outside the program's
// 64 KiB segment. The core never dereferences a pool block: it hands it only
// to ReadFile, WriteFile and FreeMem. So a block is carried as the pointer
// value segment << 16, which no near pointer can have (near pointers are
// offsets below 10000h), and ReadFile/WriteFile give DOS such a buffer as
// segment:0000 while any other buffer is DS:offset.
#include <cstdint>

namespace dos {

#if defined(TARVEX_DOS)
inline bool IsBlock(uintptr_t p) { return p >= 0x10000; }
#else
// The host's near pointers are no offsets: the tests' in-memory DOS knows
// the blocks it gave.
bool IsBlock(uintptr_t p);
#endif

}  // namespace dos
