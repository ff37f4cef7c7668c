# Writes the BIOS tick count (0040:006C, 18.2 a second since midnight) as
# eight hexadecimal digits and CR LF: the emulated machine's own clock, read
# before and after the command a benchmark times.
    .code16
    .text
    .globl _start
_start:
    pushw %ds
    movw $0x40, %ax
    movw %ax, %ds
    cli
    movw 0x6c, %bx
    movw 0x6e, %dx
    sti
    popw %ds
    movw $digits, %di
    xchgw %dx, %bx
    call hex4
    movw %dx, %bx
    call hex4
    movw $0x4000, %ax
    movw $1, %bx
    movw $10, %cx
    movw $digits, %dx
    int $0x21
    movw $0x4c00, %ax
    int $0x21

# BX as four hexadecimal digits to DI.
hex4:
    movw $4, %cx
1:  rolw $4, %bx
    movb %bl, %al
    andb $0x0f, %al
    addb $'0', %al
    cmpb $'9', %al
    jbe 2f
    addb $7, %al
2:  stosb
    loop 1b
    ret

    .data
digits: .ascii "00000000\r\n"
