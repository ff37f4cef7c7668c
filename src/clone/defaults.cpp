// CLONE: the defaults block is part of the program's initialised data, so the
// loaded program starts with whatever the file holds there. CLONE proves by
// the marker that the block sits where this build put it, then rewrites the
// four setting bytes in the file.
#include "clone/defaults.h"

#include "base/ascii.h"
#include "platform/check.h"
#include "platform/dos_services.h"
#include "run/console.h"
#include "run/run_report.h"

// The marker is compared with a copy held apart from the block: a file whose
// block was changed loads the changed marker too, and would always pass.
namespace {
constexpr uint8_t MarkerLength = 6;
constexpr uint8_t ExpectedMarker[MarkerLength] = {'T', 'v', 'x', 'C', 'f', 'g'};

constexpr uint32_t NoQueryOn = 0x00000001;
constexpr uint32_t RenameOn = 0x00000100;
constexpr uint32_t MakeNewDirOn = 0x00010000;

struct AcceptedText {
  TextRef Text;
  uint32_t Value;
};

constexpr AcceptedText Accepted[] = {
    {"/", 0},
    {"/N", NoQueryOn},
    {"/R", RenameOn},
    {"/M", MakeNewDirOn},
    {"/NR", NoQueryOn | RenameOn},
    {"/RN", NoQueryOn | RenameOn},
    {"/NM", NoQueryOn | MakeNewDirOn},
    {"/MN", NoQueryOn | MakeNewDirOn},
};
}  // namespace

[[gnu::used]] DefaultSwitchesBlock DefaultSwitches = {{'T', 'v', 'x', 'C', 'f', 'g'}, 0, 0, 0, 0};

void ShowSetting(Msg::Id label, uint8_t which) {
  uint8_t setting;
  switch (which) {
    case 1: setting = DefaultSwitches.NoQuery; break;
    case 2: setting = DefaultSwitches.Rename; break;
    case 3: setting = DefaultSwitches.MakeNewDir; break;
    default: return;
  }
  WriteMessageAndBlank(label);
  WriteMessageLine(setting != 0 ? Msg::SettingOn : Msg::SettingOff);
}

void ReportCloneFailure(StatusCode code) {
  LongText program, switchText, line;
  Dos().ParamStr(0, program);
  Dos().ParamStr(1, switchText);
  line.Set(program);
  switch (code) {
    case Status::BadSwitches:
      line.Set(switchText);
      AppendMessage(line, Msg::BadSwitches);
      break;
    case Status::ReadFailed: AppendMessage(line, Msg::ReadFailed); break;
    case Status::WriteFailed: AppendMessage(line, Msg::WriteFailed); break;
    case Status::ProgramNotFound: AppendMessage(line, Msg::ProgramNotFound); break;
    case Status::CannotOpenProgram: AppendMessage(line, Msg::CannotOpenProgram); break;
    case Status::ProgramAltered: AppendMessage(line, Msg::ProgramAltered); break;
    default: line.Clear(); break;
  }
  if (!line.IsEmpty()) WriteLineText(line);
  if (code == Status::ProgramAltered) WriteMessageLine(Msg::CloneUnable);
  WriteMessageLine(Msg::CloneTerminated);
  Terminate(code);
}

void CloneDefaults(TextRef text) {
  LongText switchText(text);

  // The program's own file, for reading and writing.
  LongText program;
  Dos().ParamStr(0, program);
  FileHandle file;
  DosError opened = Dos().OpenFile(program, file);
  if (opened == DosErr::FileNotFound) ReportCloneFailure(Status::ProgramNotFound);
  if (opened != DosErr::None) ReportCloneFailure(Status::CannotOpenProgram);

  // The marker must stand right before the settings.
  uint32_t offset = DefaultsOffset;
  Check(Dos().SeekFile(file, offset - MarkerLength));
  uint8_t marker[MarkerLength];
  uint16_t got = 0;
  if (Dos().ReadFile(file, marker, MarkerLength, got) != DosErr::None) ReportCloneFailure(Status::ReadFailed);
  bool same = got == MarkerLength;
  for (uint8_t i = 0; same && i < MarkerLength; ++i) same = marker[i] == ExpectedMarker[i];
  if (!same) ReportCloneFailure(Status::ProgramAltered);

  // Only a text of the table is stored; any other refuses the whole CLONE.
  DefaultSwitches.NoQuery = 0;
  DefaultSwitches.Rename = 0;
  DefaultSwitches.MakeNewDir = 0;
  UpperCaseText(switchText);
  const AcceptedText* match = nullptr;
  for (const AcceptedText& accepted : Accepted)
    if (switchText.Equals(accepted.Text)) match = &accepted;
  if (match == nullptr) ReportCloneFailure(Status::BadSwitches);
  uint32_t value = match->Value;
  DefaultSwitches.NoQuery = (value & NoQueryOn) ? 1 : 0;
  DefaultSwitches.Rename = (value & RenameOn) ? 1 : 0;
  DefaultSwitches.MakeNewDir = (value & MakeNewDirOn) ? 1 : 0;

  // Four bytes, little-endian; all of them or a failure.
  Check(Dos().SeekFile(file, offset));
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  uint16_t stored = 0;
  if (Dos().WriteFile(file, bytes, 4, stored) != DosErr::None || stored != 4) ReportCloneFailure(Status::WriteFailed);

  Check(Dos().CloseFile(file));

  WriteMessageLine(Msg::CloneDone);
  ShowSetting(Msg::CloneNoQuery, 1);
  ShowSetting(Msg::CloneRename, 2);
  ShowSetting(Msg::CloneMakeNewDir, 3);
  Terminate(0);
}
