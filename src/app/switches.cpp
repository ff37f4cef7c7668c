#include "app/switches.h"

#include "base/ascii.h"
#include "run/run_report.h"
#include "run/run_state.h"

void ParseSwitches(TextRef text) {
  // The first character only introduces the switches, whatever it is.
  LongText letters;
  if (text.Length > 1) letters.Set(TextRef(text.Data + 1, static_cast<uint8_t>(text.Length - 1)));

  bool renameSeen = false, makeDirSeen = false, invalid = false;
  bool lastRename = false, lastMakeDir = false;

  // Each letter toggles its setting, so a letter given twice restores it.
  for (uint16_t i = 1; i <= letters.Length; ++i) {
    char c = letters.Chars[i - 1];
    switch (UpperCase(c)) {
      case 'N': Run.NoQuery = !Run.NoQuery; break;
      case 'R':
        Run.Rename = !Run.Rename;
        lastRename = Run.Rename;
        renameSeen = true;
        break;
      case 'M':
        Run.MakeNewDir = !Run.MakeNewDir;
        lastMakeDir = Run.MakeNewDir;
        makeDirSeen = true;
        break;
      default: invalid = true; break;
    }
  }

  // Renaming and making a directory exclude each other, and a switch text
  // that does not name one turns it off for this run.
  Run.Rename = lastRename && !lastMakeDir;
  Run.MakeNewDir = lastMakeDir && !lastRename;

  // Naming both is a fault of the switches, as an unknown letter is.
  if (renameSeen && makeDirSeen) invalid = true;
  if (invalid) FinishRun(letters, Status::BadSwitches, 0);
}
