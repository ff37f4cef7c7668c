#pragma once
// The one way into MS-DOS from the 16-bit build: a register record handed to
// int 21h and filled with what DOS gives back. Keeping the interrupt in one
// assembly routine leaves the compiler's code free of segment juggling: only
// that routine ever loads DS or ES with anything but the program's segment.
#include <cstdint>

#include "base/status.h"

struct DosRegs {
  uint16_t AX = 0, BX = 0, CX = 0, DX = 0, SI = 0, DI = 0;
  uint16_t DS = 0, ES = 0;  // 0 means the program's own segment
  uint16_t Flags = 0;
  bool Carry() const { return (Flags & 1) != 0; }
};

// Calls int 21h with the record; returns the DOS error number (0 when the
// carry flag came back clear). A failure that DOS passed through the
// critical-error handler is given as 150 + the critical-error code.
//
// It is the DOS layer's one door to DOS, and its seam: on the host the
// layer compiles against the tests' in-memory DOS, which defines DosCall and
// the far memory and offsets below.
DosError DosCall(DosRegs& regs);

// The program's segment (the PSP's, in the tiny model).
uint16_t ProgramSegment();

#if defined(TARVEX_DOS)
// Near offsets of the program's own data as DOS wants them in DX, SI, DI.
inline uint16_t Offset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// A byte of another segment (the environment block, a device header, a
// memory block of DOS's).
inline uint8_t PeekFar(uint16_t segment, uint16_t offset) {
  uint8_t value;
  // FS is not used by the compiler in 16-bit code, so it needs no saving.
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%%bx), %0" : "=q"(value) : "r"(segment), "b"(offset) : "memory");
  return value;
}
inline void PokeFar(uint16_t segment, uint16_t offset, uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%%bx)" : : "r"(segment), "b"(offset), "q"(value) : "memory");
}
#else
uint16_t Offset(const void* p);
uint8_t PeekFar(uint16_t segment, uint16_t offset);
void PokeFar(uint16_t segment, uint16_t offset, uint8_t value);
#endif

inline uint16_t PeekFarWord(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(PeekFar(segment, offset) | (PeekFar(segment, static_cast<uint16_t>(offset + 1)) << 8));
}
