#pragma once
// The start: the command tail and the program's path, read before the entry
// runs, and the version of DOS, asked once.
#include <cstdint>

namespace dos {

// Major * 256 + minor.
extern uint16_t DosVersion;

}  // namespace dos
