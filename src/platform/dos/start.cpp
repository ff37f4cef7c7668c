// Start-up and the run-time support that the compiler expects of a program
// without a C++ library.
//
// DOS loads a .COM file at offset 100h of one segment and starts it there,
// with CS = DS = ES = SS = the PSP's segment. The program keeps that tiny
// model for its whole life: code, data, bss and stack share the segment, so
// every near pointer is a plain 16-bit offset (held in 32 bits by gcc -m16,
// upper half zero).
#include <cstddef>
#include <cstdint>

#include "platform/dos/console.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"
#include "platform/dos/replace.h"
#include "platform/dos_services.h"

// Written by the critical-error handler (the code in the low byte, 1 in the
// high byte), cleared before each call and read after a failed one. It and
// DosStart are used by the assembly below, which the optimisation at link
// time does not see: hence gnu::used.
extern "C" volatile uint16_t CriticalErrorCode;
[[gnu::used]] volatile uint16_t CriticalErrorCode = 0;

extern "C" [[noreturn, gnu::used]] void DosStart();

// The image's first bytes: a jump over CLONE's block (placed behind it by the
// linker script) to the entry point. The file's unpacker has already made
// sure that DOS gave the program the memory its image, bss and stack need,
// and left the PSP and the segment registers as DOS set them.
//  - The stack moves to the 4 KiB block after the bss, and ESP is loaded
//    whole: gcc's 16-bit code addresses the stack through ESP.
//  - The bss is cleared (it is not part of the file).
//  - The program's memory block shrinks to the segment's used part (int 21h
//    4Ah), so that the buffer pool can take DOS memory blocks (48h).
// The two handlers stay in plain 16-bit code: DOS calls them with IRET
// frames and its own DS.
asm(R"(
    .code16
    .section .text.head,"ax",@progbits
    jmp _start

    .section .text.start,"ax",@progbits
    .globl _start
_start:
    cld
    movl $__stack_top, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movw $__image_paragraphs, %bx
    movb $0x4A, %ah
    int $0x21
    calll DosStart

    .section .text.handlers,"ax",@progbits
    .globl CtrlBreakHandler
CtrlBreakHandler:
    pushw %cs                   # Ctrl-C / Ctrl-Break: DOS calls it on the
    popw %ds                    # program's stack, between two of its calls
    pushw %cs
    popw %es
    cld
    movzwl %sp, %esp
    calll Interrupted

    .globl CriticalErrorHandler
CriticalErrorHandler:
    movw %di, %cs:CriticalErrorCode
    movb $1, %cs:CriticalErrorCode+1    # marked: the code itself may be 0
    movb $3, %al                # fail the call, ask no one
    iret

    .code16gcc
    .text
)");

extern "C" void CtrlBreakHandler();
extern "C" void CriticalErrorHandler();

// Ctrl-C or Ctrl-Break: the run ends with 255 and leaves nothing of its own
// behind (no temporary, no file set aside), and what waits for standard
// output is written.
extern "C" [[noreturn, gnu::used]] void Interrupted() {
  dos::LeaveNothingBehind();
  // The run ends with 255 whether or not the output could still go.
  (void)dos::FlushOutput();
  DosRegs r;
  r.AX = 0x4CFF;
  for (;;) (void)DosCall(r);  // 4Ch does not come back
}

namespace {

void SetVector(uint8_t number, void (*handler)()) {
  DosRegs r;
  r.AX = static_cast<uint16_t>(0x2500 | number);
  r.DX = Offset(reinterpret_cast<const void*>(handler));
  (void)DosCall(r);  // 25h cannot fail
}

}  // namespace

void DosStart() {
  // DOS restores both vectors from the PSP when the program ends.
  SetVector(0x23, CtrlBreakHandler);
  SetVector(0x24, CriticalErrorHandler);
  TheDosPlatform.Start();
  TarvexMain();
}

// What the compiler may call on its own.
extern "C" {

// String instructions: in the tiny model ES = DS, and a loop written in C++
// could be turned back into a call of the very function it implements. The
// compiler's own calls of them appear only after the link-time optimisation
// has chosen what to keep: hence gnu::used.
[[gnu::used]] void* memcpy(void* dest, const void* src, size_t n) {
  void* d = dest;
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dest;
}

[[gnu::used]] void* memmove(void* dest, const void* src, size_t n) {
  if (dest <= src || static_cast<const uint8_t*>(src) + n <= static_cast<uint8_t*>(dest)) return memcpy(dest, src, n);
  // Overlap with the destination above: copy from the top down.
  void* d = static_cast<uint8_t*>(dest) + n - 1;
  const void* s = static_cast<const uint8_t*>(src) + n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dest;
}

[[gnu::used]] void* memset(void* dest, int c, size_t n) {
  void* d = dest;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dest;
}

[[gnu::used]] int memcmp(const void* a, const void* b, size_t n) {
  if (n == 0) return 0;
  auto* x = static_cast<const uint8_t*>(a);
  auto* y = static_cast<const uint8_t*>(b);
  // It stops one past the first pair that differs, or past the last pair.
  asm volatile("repe cmpsb" : "+S"(x), "+D"(y), "+c"(n) : : "memory", "cc");
  return x[-1] == y[-1] ? 0 : x[-1] < y[-1] ? -1 : 1;
}

// Only reachable through a broken object: an abstract class's slot.
[[noreturn]] void __cxa_pure_virtual() { TheDosPlatform.RunError(static_cast<DosError>(211), __builtin_return_address(0)); }

}  // extern "C"
