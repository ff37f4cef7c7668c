// The spine of every run: start-up, the command line, the two paths, the
// settings that decide what an unusable target means, then the hand-over to
// one of the two runs.
#include "app/switches.h"
#include "base/ascii.h"
#include "clone/defaults.h"
#include "move/runs.h"
#include "paths/pattern.h"
#include "paths/resolve.h"
#include "paths/text_ops.h"
#include "platform/dos_services.h"
#include "run/console.h"
#include "run/run_report.h"
#include "run/run_state.h"
#include "tarvex_version.h"

void WriteUsageScreen() {
  WriteMessageLine(Msg::Usage);
  ShowSetting(Msg::UsageNoQuery, 1);
  ShowSetting(Msg::UsageRename, 2);
  ShowSetting(Msg::UsageMakeNewDir, 3);
  WriteMessageLine(Msg::UsageSeeManual);
}

namespace {

constexpr TextRef Banner = "Tarvex v" TARVEX_VERSION_SHORT " (c) " TARVEX_COPYRIGHT;

[[noreturn]] void ShowUsage() {
  WriteUsageScreen();
  Terminate(0);
}

// The count a redirection leaves: DOS takes a last parameter that begins with
// ">" for itself, and only the last one.
uint8_t EffectiveParamCount() {
  uint8_t n = Dos().ParamCount();
  uint8_t count = 0;
  LongText param;
  for (uint16_t i = 1; i <= n; ++i) {
    Dos().ParamStr(static_cast<uint8_t>(i), param);
    count = (param.Length != 0 && param.At(1) == '>') ? static_cast<uint8_t>(i - 1) : n;
  }
  return count;
}

// The stored defaults become this run's settings; from here on the
// switches change the run's copy, never the block.
void TakeStoredSettings() {
  Run.NoQuery = DefaultSwitches.NoQuery != 0;
  Run.Rename = DefaultSwitches.Rename != 0;
  Run.MakeNewDir = DefaultSwitches.MakeNewDir != 0;
}

void TakeDefaultDirAsTarget() { Dos().CurrentDir(0, Run.TargetPath); }

void ClassifyParameters(uint8_t count) {
  LongText first, second, text;
  switch (count) {
    case 0: ShowUsage();
    case 1:
      Dos().ParamStr(1, first);
      // "/?" alone asks for the usage screen, as it does of every DOS command.
      if (first.Equals("/?")) ShowUsage();
      TakeDefaultDirAsTarget();
      Run.SourcePath.Set(first);
      break;
    case 2:
      Dos().ParamStr(1, first);
      Dos().ParamStr(2, second);
      text.Set(second);
      UpperCaseText(text);
      if (first.Contains('/') && text.Equals("CLONE")) CloneDefaults(first);
      if (second.Contains('/')) {
        TakeDefaultDirAsTarget();
        Run.SourcePath.Set(first);
        Run.Switches.Set(second);
        ParseSwitches(Run.Switches);
      } else {
        Run.SourcePath.Set(first);
        Run.TargetPath.Set(second);
      }
      break;
    case 3:
      Dos().ParamStr(1, first);
      Dos().ParamStr(2, second);
      Dos().ParamStr(3, text);
      Run.SourcePath.Set(first);
      Run.TargetPath.Set(second);
      Run.Switches.Set(text);
      ParseSwitches(Run.Switches);
      break;
    default: FinishRun(TextRef(), Status::BadParamCount, 0);
  }
}

void ResolvePaths() {
  // Both paths are resolved before either result is looked at: the target is
  // resolved with whatever drive the source's resolution left current.
  Dos().CurrentDir(0, Run.StartDir);
  ResolvedPath source = ResolvePath(Run.SourcePath, Kind::Source, Run.StartDir, PathText());
  Run.SourcePath = source.Path;
  Run.SourceValid = source.Valid;
  ResolvedPath target = ResolvePath(Run.TargetPath, Kind::Target, Run.StartDir, Run.SourcePath);
  Run.TargetPath = target.Path;
  Run.TargetValid = target.Valid;
  // A target that names an existing file is the file's new name.
  Run.RenameOnMove = target.NamesFile;
  if (!Run.SourceValid) FinishRun(Run.SourcePath, Status::NotFound, 0);
  // A target cut to 79 characters would name another place: refused as a
  // source is, before any question could offer to make it or rename to it.
  if (target.TooLong) FinishRun(Run.TargetPath, Status::NotFound, 0);
  Run.SourceHasWildcards = HasWildcards(Run.SourcePath);

  // Every match of a wildcard source would land on one existing file, each
  // replacing the one before: such a target is not usable.
  if (Run.SourceHasWildcards && Run.RenameOnMove) {
    Run.RenameOnMove = false;
    Run.TargetValid = false;
  }
}

void ReportInvalidTarget() {
  LongText line;
  AppendMessage(line, Msg::TargetLabel);
  line.Append(' ');
  line.Append(Run.TargetPath);
  AppendMessage(line, Msg::InvalidPath);
  WriteLineText(line);
}

// With a usable target the Rename and MakeNewDir settings are not consulted.
void SettleUnusableTarget() {
  if (Run.TargetValid) return;
  if (Run.SourceHasWildcards) {
    Run.MakeDirOnMove = Run.MakeNewDir;
    if (Run.MakeDirOnMove) return;
    ReportInvalidTarget();
    WriteMessageAndBlank(Msg::MakeDirQuestion);
    if (!IsYes(ReadAnswer())) FinishRun(TextRef(), Status::Done, 0);
    Run.MakeDirOnMove = true;
    return;
  }
  Run.RenameOnMove = Run.Rename;
  Run.MakeDirOnMove = Run.MakeNewDir;
  if (Run.RenameOnMove || Run.MakeDirOnMove) return;
  ReportInvalidTarget();
  WriteMessageLine(Msg::MenuRename);
  WriteMessageLine(Msg::MenuMakeDir);
  WriteMessageAndBlank(Msg::MenuQuit);
  switch (MenuChoice(ReadAnswer())) {
    case '1': Run.RenameOnMove = true; break;
    case '2': Run.MakeDirOnMove = true; break;
    default: FinishRun(TextRef(), Status::Done, 0);
  }
}

void SplitTargetPattern() {
  if (!HasWildcards(Run.TargetPath)) return;
  LongText pattern = TailAfterLast(Run.TargetPath, '\\');
  KeepThroughLast(Run.TargetPath, '\\');
  if (pattern.IsEmpty() || pattern.Equals("*.*")) return;
  Run.Pattern = CompileTargetPattern(pattern);
  Run.HasNamePattern = true;
  Run.RenameOnMove = true;
}

}  // namespace

void TarvexMain() {
  // Start-up.
  Dos().SetHeapReserve(1024);
  TakeStoredSettings();
  WriteLineText();
  WriteLineText(Banner);

  ClassifyParameters(EffectiveParamCount());
  ResolvePaths();
  SettleUnusableTarget();
  SplitTargetPattern();

  // A full 79-character target has no room for the "\", which is then lost.
  if (!Run.RenameOnMove && !Run.MakeDirOnMove && Run.TargetPath.Last() != '\\') Run.TargetPath.Append('\\');

  DriveMode mode = Run.SourcePath.At(1) == Run.TargetPath.At(1) ? DriveMode::SameDrive : DriveMode::OtherDrive;
  if (Run.SourceHasWildcards) MoveMatchingFiles(mode);
  MoveSingleSource(mode);
}
