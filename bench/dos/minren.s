# The least a same-drive wildcard move can do on DOS: find first and find
# next over C:\SRC\*.TXT, each found file renamed (int 21h 56h) to C:\DST,
# and one line "C:\SRC\NAME->C:\DST\NAME" written per file. Exit code 1 on
# the first rename that fails.
#
# A flat .COM: CS = DS = ES, loaded at 100h, the direction flag clear.
    .code16
    .text
    .globl _start
_start:
    movw $0x1a00, %ax          # the disk transfer area, for the finds
    movw $dta, %dx
    int $0x21
    movw $0x4e00, %ax          # find first, normal files
    xorw %cx, %cx
    movw $pattern, %dx
    int $0x21
    jc done
found:
    movw $source_name, %di
    call put_found
    movw $target_name, %di
    call put_found
    movw $0x5600, %ax          # rename DS:DX to ES:DI
    movw $source, %dx
    movw $target, %di
    int $0x21
    jc failed
    movw $line, %di
    movw $source, %si
    call put_text
    movw $0x3e2d, %ax          # "->"
    stosw
    movw $target, %si
    call put_text
    movw $0x0a0d, %ax          # CR LF
    stosw
    movw %di, %cx
    subw $line, %cx
    movw $0x4000, %ax          # write to standard output
    movw $1, %bx
    movw $line, %dx
    int $0x21
    movw $0x4f00, %ax          # find next
    int $0x21
    jnc found
done:
    movw $0x4c00, %ax
    int $0x21
failed:
    movw $0x4c01, %ax
    int $0x21

# The found name (DTA offset 30) to DI, with its zero byte.
put_found:
    movw $dta + 30, %si
1:  lodsb
    stosb
    testb %al, %al
    jnz 1b
    ret

# The zero-terminated text at SI to DI, without its zero byte.
put_text:
1:  lodsb
    testb %al, %al
    jz 2f
    stosb
    jmp 1b
2:  ret

    .data
pattern:     .asciz "C:\\SRC\\*.TXT"
source:      .ascii "C:\\SRC\\"
source_name: .space 13
target:      .ascii "C:\\DST\\"
target_name: .space 13
dta:         .space 128
line:        .space 64
