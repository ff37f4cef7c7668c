#include "run/run_report.h"

#include "platform/check.h"
#include "platform/dos_services.h"
#include "run/console.h"
#include "run/run_state.h"

void WriteCount(uint32_t count) {
  char digits[10];
  uint8_t length = 0;
  do {
    digits[length++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count != 0);
  LongText field;
  for (uint8_t pad = length; pad < 3; ++pad) field.Append(' ');
  while (length != 0) field.Append(digits[--length]);
  WriteText(field);
}

namespace {

void WriteSummary(uint32_t count) {
  WriteText("      ");
  WriteCount(count);
  WriteLineText(" File(s) moved");
}

}  // namespace

void SettleMoves(uint32_t count) {
  UnfinishedMove failed;
  if (!Dos().FinishMoves(failed)) return;
  // Reported as the copy reports its own failures: a copy that did not
  // reach the disk completes the line left open when it was kept; a source
  // that could not go ends that line first.
  if (failed.Code == Status::CannotDelete) WriteLineText();
  FinishRun(failed.Name, failed.Code, count - failed.Undone);
}

void FinishRun(TextRef nameGiven, StatusCode code, uint32_t count) {
  SettleMoves(count);

  // The name is a path: anything past 79 characters is not part of it.
  PathText name(nameGiven);

  // The code's message. Those that begin with ": " complete the line the
  // caller left open, so no line is started here.
  LongText message;
  bool hasMessage = true;
  switch (code) {
    case Status::BadParamCount: message.Set("Invalid number of parameters"); break;
    case Status::BadSwitches: message.Set(name); message.Append(": Invalid switch(s)"); break;
    case Status::NotFound: message.Set(name); message.Append(": not found or invalid path"); break;
    case Status::CannotOpen: message.Set(": unable to open/create file"); break;
    case Status::ReadFailed: message.Set(": error reading file"); break;
    case Status::WriteFailed: message.Set(": error writing file"); break;
    case Status::CannotDelete: message.Set(name); message.Append(": unable to delete file"); break;
    case Status::NoMemory: message.Set("Insufficient memory to complete operation"); break;
    case Status::CannotMakeDir: message.Set("Cannot make new directory: "); message.Append(name); break;
    case Status::SameFile: message.Set("File cannot be moved onto itself"); break;
    default: hasMessage = false; break;
  }
  if (hasMessage) WriteLineText(message);

  WriteSummary(count);
  Terminate(code);
}

void FinishSearch(DosError error, uint32_t count) {
  SettleMoves(count);
  WriteSummary(count);
  Terminate(static_cast<uint8_t>(error));
}

void Terminate(uint8_t code) {
  // Selecting StartDir's drive first and then its directory undoes whatever
  // path resolution or a cross-drive move left current.
  if (!Run.StartDir.IsEmpty()) Check(Dos().ChangeDir(Run.StartDir));
  Dos().Exit(code);
  __builtin_unreachable();
}
