#include "app/switches.h"

#include "base/ascii.h"
#include "clone/defaults.h"
#include "run/run_report.h"
#include "run/run_state.h"

void ParseSwitches(TextRef text) {
  // The first character only introduces the switches, whatever it is.
  LongText letters;
  if (text.Length > 1) letters.Set(TextRef(text.Data + 1, static_cast<uint8_t>(text.Length - 1)));

  bool renameSeen = false, makeDirSeen = false, invalid = false;
  uint8_t lastRename = 0, lastMakeDir = 0;

  // Each letter toggles its setting, so a letter given twice restores it.
  for (uint16_t i = 1; i <= letters.Length; ++i) {
    char c = letters.Chars[i - 1];
    switch (UpperCase(c)) {
      case 'N': DefaultSwitches.NoQuery = DefaultSwitches.NoQuery ? 0 : 1; break;
      case 'R':
        DefaultSwitches.Rename = DefaultSwitches.Rename ? 0 : 1;
        lastRename = DefaultSwitches.Rename;
        renameSeen = true;
        break;
      case 'M':
        DefaultSwitches.MakeNewDir = DefaultSwitches.MakeNewDir ? 0 : 1;
        lastMakeDir = DefaultSwitches.MakeNewDir;
        makeDirSeen = true;
        break;
      default: invalid = true; break;
    }
  }

  // Renaming and making a directory exclude each other, and a switch text
  // that does not name one turns it off for this run.
  DefaultSwitches.Rename = (lastRename && !lastMakeDir) ? 1 : 0;
  DefaultSwitches.MakeNewDir = (lastMakeDir && !lastRename) ? 1 : 0;

  // Naming both is a fault of the switches, as an unknown letter is.
  if (renameSeen && makeDirSeen) invalid = true;
  if (invalid) FinishRun(letters, Status::BadSwitches, 0);
}
