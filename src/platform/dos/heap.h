#pragma once
// The heap: blocks are DOS memory blocks (48h/49h), outside the program's
// 64 KiB segment. The core never dereferences a pool block: it hands it only
// to ReadFile, WriteFile and FreeMem. So a block is carried as the pointer
// value segment << 16, which no near pointer can have (near pointers are
// offsets below 10000h), and ReadFile/WriteFile give DOS such a buffer as
// segment:0000 while any other buffer is DS:offset.
#include <cstdint>

namespace dos {

inline bool IsBlock(uintptr_t p) { return p >= 0x10000; }

}  // namespace dos
