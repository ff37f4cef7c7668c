#include "platform/dos/int21.h"

extern "C" volatile uint16_t CriticalErrorCode;

// DosInterrupt(record in EAX): the record is reached through SS:BP, which
// in the tiny model is the same memory as DS:offset, so that DS and ES can be
// loaded from the record before the interrupt and read back after it. The
// registers gcc expects preserved (EBX, ESI, EDI, EBP, DS, ES) are saved
// whole; DOS itself keeps the upper halves of the 32-bit registers.
extern "C" [[gnu::regparm(1)]] void DosInterrupt(DosRegs* regs);
static_assert(sizeof(DosRegs) == 18, "DosInterrupt knows the record's layout");

asm(R"(
    .code16
    .section .text.DosInterrupt,"ax",@progbits
    .globl DosInterrupt
DosInterrupt:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movw %ax, %bp
    pushw %bp
    movw 2(%bp), %bx
    movw 4(%bp), %cx
    movw 6(%bp), %dx
    movw 8(%bp), %si
    movw 10(%bp), %di
    movw 14(%bp), %es
    movw 0(%bp), %ax
    movw 12(%bp), %ds
    int $0x21
    popw %bp
    pushfw
    popw 16(%bp)
    movw %ax, 0(%bp)
    movw %bx, 2(%bp)
    movw %cx, 4(%bp)
    movw %dx, 6(%bp)
    movw %si, 8(%bp)
    movw %di, 10(%bp)
    movw %ds, 12(%bp)
    movw %es, 14(%bp)
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
    .code16gcc
    .text
)");

uint16_t ProgramSegment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// Used by the catalogue's assembly too, which the optimisation at link
// time does not see.
[[gnu::used]] DosError DosCall(DosRegs& regs) {
  uint16_t self = ProgramSegment();
  if (regs.DS == 0) regs.DS = self;
  if (regs.ES == 0) regs.ES = self;
  CriticalErrorCode = 0;
  DosInterrupt(&regs);
  if (!regs.Carry()) return DosErr::None;
  // A call failed by the critical-error handler's "fail": MS-DOS answers 83,
  // FreeDOS the operation's own error (3 for a path on a drive with no
  // disk), so the handler's mark tells, not the number.
  if (CriticalErrorCode != 0) return static_cast<DosError>(150 + (CriticalErrorCode & 0xFF));
  return static_cast<DosError>(regs.AX);
}
