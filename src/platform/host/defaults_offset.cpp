#include "platform/dos_services.h"

// Filled in after the link with the file position of the NoQuery byte, by
// tools/set_defaults_offset (run as part of building the program). Until
// then it points at nothing CLONE could take for the block.
[[gnu::used]] const volatile uint32_t DefaultsOffset = 0;
