/* TARVEX.COM: one flat image run at offset 100h of its segment, the tiny
   model. Code, data, bss and the stack must all fit below 10000h, the top of
   the stack too (gcc's code addresses the stack through ESP, whose upper half
   must stay 0): the link fails otherwise, rather than give a program that
   overwrites itself. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;

  /* The head: a jump over CLONE's block and DefaultsOffset to the entry.
     The file stores these bytes as they are, at these offsets, and packs
     only what follows them; its own jump leads to the unpacker. */
  .text : {
    KEEP(*(.text.head))
    KEEP(*(.data.DefaultSwitches))
    /* CLONE's block: its NoQuery byte's position in the file. */
    DefaultsOffset = .;
    LONG(DefaultSwitches + 6 - 0x100)
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  ASSERT(DefaultSwitches < _start && DefaultsOffset < _start, "TARVEX.COM: CLONE's block and DefaultsOffset must lie before _start, in the bytes stored unpacked")

  .rodata : {
    *(.rodata .rodata.*)
  }

  .data : {
    *(.data .data.*)
  }

  /* Global constructors cannot run: nothing calls them. */
  .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
  ASSERT(SIZEOF(.init_array) == 0, "TARVEX.COM: a global object needs a constructor; make it constant-initialised")

  /* Dynamic linking has no place in a .COM; ld still asks where its tables
     would go. They must come out empty. */
  .got : { *(.got .got.plt .igot.plt) }
  .plt : { *(.plt .iplt) }
  .rel.dyn : { *(.rel.*) }
  ASSERT(SIZEOF(.got) + SIZEOF(.plt) + SIZEOF(.rel.dyn) == 0, "TARVEX.COM: code needs relocation at run time; build it without -fpic")

  __image_end = .;

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }

  . = ALIGN(16);
  __stack_bottom = .;
  . = . + 4096;
  __stack_top = .;
  __image_paragraphs = __stack_top / 16;

  ASSERT(__stack_top < 0x10000, "TARVEX.COM: code, data, bss and the 4 KiB stack exceed the 64 KiB segment")

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.debug*) *(.group)
  }
}
