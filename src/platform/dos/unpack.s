# TARVEX.COM as a file: the image's head (its first jump, CLONE's block and
# DefaultsOffset) as the image has it, the rest of the image packed by
# cmake/pack_com.py (whose header describes the stream), and this unpacker.
#
# DOS starts the file at 100h, whose jump leads to Unpack. Unpack checks the
# memory, then moves the stream and the decoder up, to end where the image's
# stack block will begin; the decoder writes the image behind the head from
# _start on, reading the stream ahead of what it writes (unpack.ld checks the
# room), and jumps to _start. The segment registers, the PSP and the head are
# left as DOS and the file gave them; the stack is DOS's until _start sets
# the image's own. Symbols of the image (_start, __image_end, __stack_bottom,
# __image_paragraphs) come from its ELF file.
    .code16
    .globl Packed, Decode, DecodeEnd, Unpack, UnpackEnd
    .text
    jmp Unpack
Packed:
    .incbin "TARVEX.packed"     # the head after this jump, then the stream

# Moved, and run where it lands: nothing in it may depend on its address.
# SI: the stream, DI: the image's next byte, DL: the bits of the stream not
# yet used, above a 1 that marks their end, BX: the last copy's distance.
Decode:
    cmpw $__image_end, %di
    jae 3f
    call GetBit
    jc 1f
    movsb                       # a byte as it is
    jmp Decode
1:  call GetGamma
    decw %cx
    jz 2f                       # the last distance again
    decw %cx
    movb %cl, %ah
    lodsb
    xchgw %ax, %bx
2:  call GetGamma
    incw %cx
    pushw %si
    movw %di, %si
    subw %bx, %si
    rep movsb                   # forwards, byte by byte: a copy may overlap itself
    popw %si
    jmp Decode
3:  movw $_start, %ax
    jmp *%ax

# CX: a number of at least 1, its bits after the leading 1 each preceded by
# a 1, and a 0 after the last.
GetGamma:
    movw $1, %cx
1:  call GetBit
    jnc 2f
    call GetBit
    adcw %cx, %cx
    jmp 1b
2:  ret

# CF: the stream's next bit.
GetBit:
    addb %dl, %dl
    jnz 1f
    movb (%si), %dl
    incw %si
    adcb %dl, %dl               # the 1 shifted out marks the new byte's end
1:  ret
DecodeEnd:

Unpack:
    movw 2, %ax                 # PSP:2 = the segment past the program's memory
    movw %cs, %bx
    subw %bx, %ax
    cmpw $__image_paragraphs, %ax
    jb 1f
    cld                         # the move lands past the file's end: forwards
    movw $_start, %si
    movw $UnpackTo, %di
    movw $UnpackMoved, %cx
    rep movsb
    movw $UnpackTo, %si
    movw $_start, %di
    movb $0x80, %dl
    movw $UnpackDecode, %ax
    jmp *%ax
1:  movw $NoMemoryText, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C08, %ax
    int $0x21
NoMemoryText:
    .ascii "Not enough memory\r\n$"
UnpackEnd:
