/* TARVEX.COM as a file: unpack.s, linked with the symbols of the image's ELF
   file (--just-symbols) and with UnpackLead from the packer. The link fails
   where the unpacker would overwrite what it still needs. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(Unpack)

SECTIONS
{
  . = 0x100;
  .text : { *(.text) }
  .data : { *(.data) }
  .bss : { *(.bss) }
  ASSERT(SIZEOF(.data) + SIZEOF(.bss) == 0, "TARVEX.COM: the unpacker has data outside its code")

  /* The stream and the decoder move to end where the image's stack block
     begins: the image's bss, unused until _start clears it. */
  UnpackMoved = DecodeEnd - _start;
  UnpackTo = __stack_bottom - UnpackMoved;
  UnpackDecode = UnpackTo + (Decode - _start);

  /* The packed file starts with the image's head after its 3-byte jump, so
     the stream begins at _start. */
  ASSERT(Packed == 0x103, "TARVEX.COM: the unpacker's first jump is not 3 bytes long")
  ASSERT(UnpackTo >= UnpackEnd, "TARVEX.COM: the moved stream and decoder would overlap the file")
  ASSERT(UnpackTo - _start >= UnpackLead, "TARVEX.COM: the image would overwrite its stream before the decoder has read it")

  /DISCARD/ : { *(.note .note.*) *(.comment) }
}
