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
  WriteText(" ");
  WriteMessageLine(Msg::FilesMoved);
}

}  // namespace

// The run's messages are numbered by their codes.
static_assert(Msg::Key(2, Status::BadParamCount) == Msg::BadParamCount &&
              Msg::Key(2, Status::BadSwitches) == Msg::BadSwitches && Msg::Key(2, Status::NotFound) == Msg::NotFound &&
              Msg::Key(2, Status::CannotOpen) == Msg::CannotOpen && Msg::Key(2, Status::ReadFailed) == Msg::ReadFailed &&
              Msg::Key(2, Status::WriteFailed) == Msg::WriteFailed &&
              Msg::Key(2, Status::CannotDelete) == Msg::CannotDelete && Msg::Key(2, Status::NoMemory) == Msg::NoMemory &&
              Msg::Key(2, Status::CannotMakeDir) == Msg::CannotMakeDir && Msg::Key(2, Status::SameFile) == Msg::SameFile);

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

  // The code's message, which its number names (set 2). Those that begin
  // with ": " in English complete the line the caller left open, so no line
  // is started here.
  if ((code >= Status::BadParamCount && code <= Status::CannotMakeDir) || code == Status::SameFile) {
    LongText message;
    if (code == Status::BadSwitches || code == Status::NotFound || code == Status::CannotDelete) message.Set(name);
    AppendMessage(message, static_cast<Msg::Id>(Msg::Key(2, code)));
    if (code == Status::CannotMakeDir) {
      message.Append(' ');
      message.Append(name);
    }
    WriteLineText(message);
  }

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
