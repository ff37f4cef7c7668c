// The catalogue (catalogue.h).
//
// It is written in 16-bit assembly: the same reading in C++ took some
// 1,200 bytes of TARVEX.COM's image, every 32-bit operand and address of
// gcc's 16-bit code costing its prefix byte, which the file could not
// hold. The assembly reaches DOS through DosCall as the rest of the layer
// does, and reads the environment block through FS, which gcc's code never
// uses.
#include "platform/dos/catalogue.h"

#include "base/messages.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

#if defined(TARVEX_DOS)

namespace {

// Msg::SetLimits as the assembly reads it, by set.
struct Limits {
  uint8_t Of[Msg::Sets + 1];
};
consteval Limits CopyLimits() {
  Limits limits{};
  for (uint8_t set = 0; set <= Msg::Sets; ++set) limits.Of[set] = Msg::SetLimits[set];
  return limits;
}

}  // namespace

extern "C" [[gnu::used]] const Limits CatalogueLimits = CopyLimits();

// The numbers the assembly is written for.
static_assert(Msg::Sets == 6 && Msg::MaxNumber == 15 && Msg::Key(2, 3) == 0x23, "the set is one digit, 1 to 6");
static_assert(sizeof(DosRegs) == 18, "AX, BX, CX and DX come first in the record, in that order");

// The file's first 8,192 bytes are read: a catalogue of every message, with
// a comment for each, takes a fraction of them. The records then take the
// place of the lines they come from, which are longer than they are; a line
// is looked at a few bytes past its end before it is judged, hence the 4
// more. The file's name is made in a place of 128 bytes, DOS's longest.
asm(R"(
    .code16
    .section .text.ReadCatalogue,"ax",@progbits

# ReadCatalogue: AX the environment block's segment.
    .globl ReadCatalogue
ReadCatalogue:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movw %ax, %fs
    movw $CatalogueLang, %si
    call CatalogueVariable
    jc .Lcatalogue_done
    # Its first two letters: "DE", "de", "de-DE". BP keeps them in upper
    # case.
    movw %fs:(%bx), %bp
    andw $0xDFDF, %bp
    movw %bp, %ax
    subb $'A', %al
    cmpb $26, %al
    jae .Lcatalogue_done
    subb $'A', %ah
    cmpb $26, %ah
    jae .Lcatalogue_done
    movw $CatalogueNlsPath, %si
    call CatalogueVariable
    jc .Lcatalogue_done
    # Each directory of NLSPATH in turn until one has the file; one too long
    # for the name's place is passed over, never cut into another's name.
.Lcatalogue_directory:
    movw $CatalogueName, %di
.Lcatalogue_copy:
    movb %fs:(%bx), %al
    incw %bx
    testb %al, %al
    jz .Lcatalogue_copied
    cmpb $';', %al
    je .Lcatalogue_copied
    cmpw $CatalogueName + 116, %di
    ja .Lcatalogue_copy
    stosb
    jmp .Lcatalogue_copy
.Lcatalogue_copied:
    pushw %ax
    cmpw $CatalogueName, %di
    je .Lcatalogue_next
    cmpw $CatalogueName + 116, %di
    ja .Lcatalogue_next
    movb -1(%di), %al
    cmpb $'\\', %al
    je 1f
    cmpb $':', %al
    je 1f
    movb $'\\', %al
    stosb
1:  movw $CatalogueFile, %si
    movw $7, %cx
    rep movsb
    movw %bp, %ax
    stosw
    movb $0, (%di)
    call CatalogueRead
    jne .Lcatalogue_found
.Lcatalogue_next:
    popw %ax
    testb %al, %al
    jnz .Lcatalogue_directory
.Lcatalogue_done:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
.Lcatalogue_found:
    popw %ax
    call CatalogueKeep
    jmp .Lcatalogue_done

# CatalogueVariable: SI a variable's name with its "=", as SET writes it,
# ASCIIZ. BX: where its value begins in the block at FS; CF set when the
# block has no such variable.
CatalogueVariable:
    xorw %bx, %bx
1:  cmpb $0, %fs:(%bx)
    je 4f
    movw %si, %dx
2:  movb (%si), %al
    incw %si
    testb %al, %al
    jz 5f
    cmpb %fs:(%bx), %al
    jne 3f
    incw %bx
    jmp 2b
3:  movw %dx, %si
    incw %bx
    cmpb $0, %fs:-1(%bx)
    jne 3b
    jmp 1b
4:  stc
5:  ret

# CatalogueRead: the file CatalogueName into CatalogueRecords. DI: the end
# of what it read; ZF set when there is no such file, or nothing in it.
CatalogueRead:
    movw $0x3D00, CatalogueRegs
    movw $CatalogueName, CatalogueRegs+6
    call CatalogueDos
    movw $CatalogueRecords, %di
    jc 3f
    movw CatalogueRegs, %ax
    movw %ax, CatalogueRegs+2
    movw $0x3F00, CatalogueRegs
    movw $8192, CatalogueRegs+4
    movw %di, CatalogueRegs+6
    call CatalogueDos
    jc 1f
    addw CatalogueRegs, %di
1:  movw $0x3E00, CatalogueRegs
    call CatalogueDos
    # A file longer than the place: its last line, cut where the place
    # ended, is not the catalogue's.
    cmpw $CatalogueRecords + 8192, %di
    jne 3f
2:  cmpw $CatalogueRecords, %di
    je 3f
    cmpb $'\n', -1(%di)
    je 3f
    decw %di
    jmp 2b
3:  cmpw $CatalogueRecords, %di
    ret

# CatalogueDos: DosCall of CatalogueRegs; CF set when it failed.
CatalogueDos:
    movl $CatalogueRegs, %eax
    calll _Z7DosCallR7DosRegs
    negw %ax
    ret

# CatalogueKeep: the lines of CatalogueRecords up to DI that are messages,
# as records in their place: the key, the length, the text; a 0 after the
# last. SI: the line in hand; DI: its end; BP: the next line; BX: where the
# next record goes; DX: the end of the bytes read.
CatalogueKeep:
    movw %di, %dx
    movw $CatalogueRecords, %si
    movw %si, %bx
.Lkeep_line:
    cmpw %dx, %si
    jae .Lkeep_done
    movw %si, %di
    movw %dx, %cx
    subw %si, %cx
    movb $'\n', %al
    repne scasb
    movw %di, %bp
    jne 1f
    decw %di
1:  cmpw %si, %di
    jbe 2f
    movb -1(%di), %al
    cmpb $' ', %al
    je 3f
    cmpb $'\r', %al
    jne 2f
3:  decw %di
    jmp 1b
    # "set.number:", the set one digit, the number one or two. A line shorter
    # than that is read into the next (or past the bytes read, into the
    # place's 4 more): its line feed is no digit, no "." and no ":".
2:  lodsw
    subb $'1', %al
    cmpb $6, %al
    jae .Lkeep_next
    cmpb $'.', %ah
    jne .Lkeep_next
    incb %al
    movb %al, %cl
    lodsb
    subb $'0', %al
    cmpb $9, %al
    ja .Lkeep_next
    movb %al, %ch
    lodsb
    cmpb $':', %al
    je 4f
    subb $'0', %al
    cmpb $9, %al
    ja .Lkeep_next
    movb %ch, %ah
    aad
    movb %al, %ch
    lodsb
    cmpb $':', %al
    jne .Lkeep_next
    # A text that is not empty, no longer than its set's place, and holds no
    # control character. It is copied as it is judged: the record stands
    # only once its last character is.
4:  cmpb $15, %ch
    ja .Lkeep_next
    movw %di, %ax
    subw %si, %ax
    jle .Lkeep_next
    movzbw %cl, %di
    testb %ah, %ah
    jnz .Lkeep_next
    cmpb CatalogueLimits(%di), %al
    ja .Lkeep_next
    shlb $4, %cl
    orb %ch, %cl
    movb %cl, (%bx)
    movw %ax, %cx
    movb %al, 1(%bx)
    leaw 2(%bx), %di
5:  lodsb
    cmpb $' ', %al
    jb .Lkeep_next
    cmpb $127, %al
    je .Lkeep_next
    stosb
    loop 5b
    movw %di, %bx
.Lkeep_next:
    movw %bp, %si
    jmp .Lkeep_line
.Lkeep_done:
    movb $0, (%bx)
    ret

# CatalogueMessage: AL a message's key. EAX: the catalogue's text of that
# key (its length first), else the English one: the English records, which
# hold every key, are read on into after the catalogue's.
    .globl CatalogueMessage
CatalogueMessage:
    pushl %esi
    movw $CatalogueRecords, %si
    xorw %dx, %dx
1:  addw %dx, %si
3:  movb (%si), %ah
    testb %ah, %ah
    jnz 2f
    movw $EnglishRecords, %si
    jmp 3b
2:  movb 1(%si), %dl
    incw %si
    incw %si
    cmpb %al, %ah
    jne 1b
    decw %si
    movzwl %si, %eax
    popl %esi
    retl

    .section .rodata.Catalogue,"a",@progbits
CatalogueLang:
    .asciz "LANG="
CatalogueNlsPath:
    .asciz "NLSPATH="
CatalogueFile:
    .ascii "TARVEX."

    .section .bss.Catalogue,"aw",@nobits
CatalogueRecords:
    .space 8192 + 4
CatalogueName:
    .space 128
CatalogueRegs:
    .space 18

    .code16gcc
    .text
)");

extern "C" const char* CatalogueMessage(uint8_t key);

const char* DosPlatform::Message(Msg::Id id) { return CatalogueMessage(id); }

#else

// The layer's tests on the host read no catalogue: the program speaks
// English there. The catalogues are tested with TARVEX.COM on DOS.
void dos::ReadCatalogue(uint16_t) {}

const char* DosPlatform::Message(Msg::Id id) { return EnglishText(id); }

#endif
