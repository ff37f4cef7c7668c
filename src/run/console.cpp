#include "run/console.h"

#include "run/run_report.h"
#include "platform/check.h"
#include "clone/defaults.h"
#include "platform/dos_services.h"

void WriteText(TextRef text) { Check(Dos().Write(text)); }

void WriteLineText(TextRef text) {
  Check(Dos().Write(text));
  Check(Dos().Write("\r\n"));
}

char ReadAnswer() {
  char answer = 0;
  Check(Dos().ReadAnswer(answer));
  return answer;
}

void ShowOnOff(uint8_t which) {
  uint8_t setting;
  switch (which) {
    case 1: setting = DefaultSwitches.NoQuery; break;
    case 2: setting = DefaultSwitches.Rename; break;
    case 3: setting = DefaultSwitches.MakeNewDir; break;
    default: return;
  }
  WriteLineText(setting != 0 ? TextRef("ON") : TextRef("OFF"));
}

void ShowUsage() {
  WriteLineText("Usage: Tarvex SourcePath [TargetPath] [/Switches]");
  WriteText("Switches: /N  No Query on Existing File Replacement, currently: ");
  ShowOnOff(1);
  WriteText("          /R  Rename File on Move (if appropriate), currently: ");
  ShowOnOff(2);
  WriteText("          /M  Make New Directory on Move (if appropriate), currently: ");
  ShowOnOff(3);
  WriteLineText("              (see documentation for detailed description)");
  Terminate(0);
}
