#pragma once
// The default settings, kept inside the program file itself and loaded with
// it. CLONE rewrites the four setting bytes in the file at DefaultsOffset.
#include <cstdint>

#include "base/bounded_text.h"
#include "base/messages.h"
#include "base/status.h"

struct DefaultSwitchesBlock {
  uint8_t CloneMarker[6];
  uint8_t NoQuery;
  uint8_t Rename;
  uint8_t MakeNewDir;
  uint8_t Spare;
};

extern DefaultSwitchesBlock DefaultSwitches;

// A line that names a stored setting: the label, a blank, then "ON" or
// "OFF" for setting 1 (NoQuery), 2 (Rename) or 3 (MakeNewDir).
void ShowSetting(Msg::Id label, uint8_t which);

[[noreturn]] void CloneDefaults(TextRef text);
[[noreturn]] void ReportCloneFailure(StatusCode code);
