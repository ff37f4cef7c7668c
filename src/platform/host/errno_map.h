#pragma once
// The host's errno values as the DOS error numbers the program expects.
#include "platform/dos_services.h"

namespace dosmap {

// What the failing call was doing decides the few numbers that differ:
// ENOENT is a missing file or a missing path, EIO a read or a write fault,
// a full disk refuses a new entry as DOS does (access denied). ENOMEM is no
// answer at all: it ends the process as memory exhaustion does everywhere
// in the layer (no_memory.h). A rename answers 5 only for an existing target:
// the host's other refusals of a rename are another number.
enum class Op : uint8_t { File, Path, Read, Write, Rename };

DosError FromErrno(int error, Op op);

}  // namespace dosmap
