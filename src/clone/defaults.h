#pragma once
// The default settings, kept inside the program file itself and loaded with
// it. CLONE rewrites the four setting bytes in the file at DefaultsOffset.
#include <cstdint>

#include "run/run_state.h"
#include "base/bounded_text.h"

struct DefaultSwitchesBlock {
  uint8_t CloneMarker[6];
  uint8_t NoQuery;
  uint8_t Rename;
  uint8_t MakeNewDir;
  uint8_t Spare;
};

extern DefaultSwitchesBlock DefaultSwitches;

[[noreturn]] void CloneDefaults(TextRef text);
[[noreturn]] void ReportCloneFailure(StatusCode code);

// The file position of the NoQuery byte in the program file. The platform's
// build supplies it (the linker script of the DOS build, a step after the
// host link), since only the linked image knows where the block landed. It is
// read through volatile so that the stored value, not a guess, is used.
extern const volatile uint32_t DefaultsOffset;
