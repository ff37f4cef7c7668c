# TARVEX.COM: the core and the DOS platform compiled for real-mode MS-DOS by
# the machine's own g++ (-m16), linked by GNU ld (through g++, for the
# optimisation at link time) into a flat .COM image.
#
# The objects are built by custom commands rather than a CMake target: none
# of the host build's flags (sanitizers, debug information, -O levels,
# CXXFLAGS) may reach 16-bit code, and none of these may reach the host's.
# The compiler's hosted headers are 64-bit ones, so the build includes only
# src/platform/dos/include (<cstdint>, <cstddef>, <type_traits>) and needs no
# 32-bit multilib package.
#
# Size: every 32-bit operand and address of -m16 code costs a prefix byte, so
# the build does what it can for the image: -Oz without jump tables (the time
# goes to DOS, not to this code); the whole program optimised at link time
# (-flto: routines called once are folded into their caller); the core calling
# the services of the one DosPlatform directly (TARVEX_DOS, and dos_platform.h,
# which gives Dos(), included first in every file); and -mrtd, a routine
# popping its own stack arguments, which saves an instruction at every call.
#
# That image is still over the 16 KiB TARVEX.COM keeps to, so the file is
# packed: its head (the first jump, CLONE's block and DefaultsOffset) is kept
# as it is, the rest is packed by cmake/pack_com.py, and a small unpacker
# (src/platform/dos/unpack.s) restores the image in memory and jumps to it.

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TARVEX_DOS_CXX "${CMAKE_CXX_COMPILER}")
else()
  find_program(TARVEX_DOS_CXX NAMES g++ REQUIRED)
endif()
find_program(TARVEX_DOS_OBJCOPY NAMES objcopy REQUIRED)

set(DOS_PLATFORM_DIR "${CMAKE_SOURCE_DIR}/src/platform/dos")
file(GLOB DOS_PLATFORM_SOURCES CONFIGURE_DEPENDS "${DOS_PLATFORM_DIR}/*.cpp")
set(DOS_LINKER_SCRIPT "${DOS_PLATFORM_DIR}/tarvex.ld")

set(DOS_CXX_FLAGS
  -std=c++20 -m16 -march=i386 -Oz -fno-jump-tables
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-pic -fno-asynchronous-unwind-tables -fno-stack-protector -nostdlib
  -mpreferred-stack-boundary=2 -fomit-frame-pointer -mregparm=3 -mrtd -ffunction-sections -fdata-sections
  -flto -DTARVEX_DOS -include "${DOS_PLATFORM_DIR}/dos_platform.h"
  -nostdinc -isystem "${DOS_PLATFORM_DIR}/include" -I "${CMAKE_SOURCE_DIR}/src" -I "${CMAKE_BINARY_DIR}/generated"
  -Wall -Wextra)

set(DOS_OBJECT_DIR "${CMAKE_BINARY_DIR}/dos")
file(MAKE_DIRECTORY "${DOS_OBJECT_DIR}")
set(DOS_OBJECTS)
foreach(source IN LISTS CORE_SOURCES DOS_PLATFORM_SOURCES)
  file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${source}")
  string(REGEX REPLACE "[/.]" "_" stem "${relative}")
  set(object "${DOS_OBJECT_DIR}/${stem}.o")
  add_custom_command(
    OUTPUT "${object}"
    COMMAND "${TARVEX_DOS_CXX}" ${DOS_CXX_FLAGS} -MD -MF "${object}.d" -c "${source}" -o "${object}"
    DEPENDS "${source}"
    DEPFILE "${object}.d"
    COMMENT "Compiling ${relative} for DOS"
    VERBATIM)
  list(APPEND DOS_OBJECTS "${object}")
endforeach()

# The linker script puts the image at 100h, gives DefaultsOffset its value,
# and fails the link when the image with its bss and stack outgrows the
# segment; any section it does not place is an error too. TARVEX.elf and
# TARVEX.map describe the image; TARVEX.bin is the image itself, as it runs.
set(DOS_ELF "${CMAKE_BINARY_DIR}/TARVEX.elf")
set(DOS_IMAGE "${CMAKE_BINARY_DIR}/TARVEX.bin")
add_custom_command(
  OUTPUT "${DOS_IMAGE}" "${DOS_ELF}"
  COMMAND "${TARVEX_DOS_CXX}" ${DOS_CXX_FLAGS} -no-pie "-fuse-ld=bfd"
          "-Wl,-m,elf_i386,-T,${DOS_LINKER_SCRIPT},--gc-sections,--build-id=none"
          "-Wl,--orphan-handling=error,--fatal-warnings,--no-warn-rwx-segments"
          "-Wl,-Map=${CMAKE_BINARY_DIR}/TARVEX.map" -o "${DOS_ELF}" ${DOS_OBJECTS}
  COMMAND "${TARVEX_DOS_OBJCOPY}" -O binary "${DOS_ELF}" "${DOS_IMAGE}"
  DEPENDS ${DOS_OBJECTS} "${DOS_LINKER_SCRIPT}"
  COMMENT "Linking the DOS image"
  VERBATIM)

# The file: the image's head as it is, the rest packed by pack_com.py, which
# fails unless its stream unpacks to the image, and the unpacker (unpack.s),
# linked against the image's symbols; unpack.ld fails the link where the
# unpacker would overwrite what it still needs. The last step reads the file
# back, unpacks it and prints the sizes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(DOS_PACKER "${CMAKE_SOURCE_DIR}/cmake/pack_com.py")
set(DOS_PACKED "${DOS_OBJECT_DIR}/TARVEX.packed")
set(DOS_UNPACKER "${DOS_PLATFORM_DIR}/unpack.s")
set(DOS_UNPACKER_SCRIPT "${DOS_PLATFORM_DIR}/unpack.ld")
set(DOS_COM "${CMAKE_BINARY_DIR}/TARVEX.COM")
add_custom_command(
  OUTPUT "${DOS_COM}"
  COMMAND "${Python3_EXECUTABLE}" "${DOS_PACKER}" pack "${DOS_IMAGE}" "${DOS_PACKED}" "${DOS_PACKED}.ld"
  COMMAND "${TARVEX_DOS_CXX}" -m16 -c -x assembler "-Wa,-I,${DOS_OBJECT_DIR}" "${DOS_UNPACKER}" -o "${DOS_OBJECT_DIR}/unpack.o"
  COMMAND "${TARVEX_DOS_CXX}" -m16 -nostdlib -no-pie "-fuse-ld=bfd"
          "-Wl,-m,elf_i386,-T,${DOS_UNPACKER_SCRIPT},--just-symbols=${DOS_ELF},--build-id=none"
          "-Wl,--orphan-handling=error,--fatal-warnings,--no-warn-rwx-segments"
          -o "${DOS_OBJECT_DIR}/TARVEX.COM.elf" "${DOS_OBJECT_DIR}/unpack.o" "${DOS_PACKED}.ld"
  COMMAND "${TARVEX_DOS_OBJCOPY}" -O binary "${DOS_OBJECT_DIR}/TARVEX.COM.elf" "${DOS_COM}"
  COMMAND "${Python3_EXECUTABLE}" "${DOS_PACKER}" check "${DOS_IMAGE}" "${DOS_PACKED}" "${DOS_COM}"
  DEPENDS "${DOS_IMAGE}" "${DOS_ELF}" "${DOS_PACKER}" "${DOS_UNPACKER}" "${DOS_UNPACKER_SCRIPT}"
  COMMENT "Packing TARVEX.COM"
  VERBATIM)
add_custom_target(tarvex_dos ALL DEPENDS "${DOS_COM}")
