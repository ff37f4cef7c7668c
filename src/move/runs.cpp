// The two runs: one source file, or every normal file that matches a
// wildcard source. Both end the program through FinishRun.
#include "move/runs.h"

#include "move/move_file.h"
#include "paths/pattern.h"
#include "paths/text_ops.h"
#include "platform/dos_services.h"
#include "run/console.h"
#include "run/run_report.h"
#include "run/run_state.h"

namespace {

void WriteMoveLine(TextRef source, TextRef target) {
  LongText line(source);
  line.Append("->");
  line.Append(target);
  WriteText(line);
}

// Joined in full: a path longer than its 79 characters is refused, never
// cut, since the cut text would name another file.
LongText Joined(TextRef directory, TextRef name) {
  LongText path(directory);
  path.Append(name);
  return path;
}

bool Fits(TextRef path) { return path.Length <= PathText::Max; }

void DropClosingBackslash(PathText& path) {
  if (path.Last() == '\\') path.Truncate(static_cast<uint8_t>(path.Length - 1));
}

void EnsureClosingBackslash(PathText& path) {
  if (path.Last() != '\\') path.Append('\\');
}

// The new name in the target directory: the pattern's, or the file's own.
BoundedText<12> TargetName(TextRef foundName) {
  return Run.HasNamePattern ? ApplyTargetPattern(Run.Pattern, foundName) : BoundedText<12>(foundName);
}

// One found file: its line, then its move. A file whose paths do not fit,
// or whose target this run has itself put there (two names that a pattern
// maps onto one), is refused as a rename that fails, and the run goes on.
void MoveFoundFile(DriveMode mode, const LongText& source, const LongText& target) {
  WriteMoveLine(source, target);
  if (source.Equals(target)) {
    WriteLineText();
    FinishRun(TextRef(), Status::SameFile, Run.MovedCount);
  }
  if (!Fits(source) || !Fits(target) || Dos().PlacedThisRun(target)) {
    WriteMessageLine(Msg::RenameFailed);
    return;
  }
  if (MoveOneFile(mode, PathText(source), PathText(target), Run.MovedCount)) ++Run.MovedCount;
}

}  // namespace

void MakeTargetDirectory(PathText path) {
  LongText line;
  AppendMessage(line, Msg::MakingDir);
  line.Append(' ');
  line.Append(path);
  WriteLineText(line);
  if (Dos().MakeDir(path) != DosErr::None) FinishRun(path, Status::CannotMakeDir, 0);
}

void MoveSingleSource(DriveMode mode) {
  Run.MoveStatus = Status::Done;

  // The name and extension that the target takes over.
  BoundedText<67> dir;
  BoundedText<8> name;
  BoundedText<4> ext;
  SplitPath(Run.SourcePath, dir, name, ext);
  BoundedText<12> ownName(name);
  ownName.Append(ext);
  // A target name pattern renames the one file as it would each match of a
  // wildcard source; without one the file keeps its name in a directory.
  BoundedText<12> newName = Run.HasNamePattern ? ApplyTargetPattern(Run.Pattern, ownName) : ownName;

  // Three separate tests, not a choice of one: with both settings the line of
  // the renaming is continued by the announcement of the new directory.
  LongText target;
  if (Run.RenameOnMove) {
    target.Set(Run.TargetPath);
    if (Run.HasNamePattern) target.Append(newName);
    WriteMoveLine(Run.SourcePath, target);
  }
  if (Run.MakeDirOnMove) {
    PathText directory = Run.TargetPath;
    DropClosingBackslash(directory);
    MakeTargetDirectory(directory);
    EnsureClosingBackslash(Run.TargetPath);
    target = Joined(Run.TargetPath, newName);
    WriteMoveLine(Run.SourcePath, target);
  }
  if (!Run.RenameOnMove && !Run.MakeDirOnMove) {
    target = Joined(Run.TargetPath, ownName);
    WriteMoveLine(Run.SourcePath, target);
  }

  // Texts only: two spellings of one file are the move's own test. A
  // target too long for a path is refused rather than cut.
  bool moved = false;
  if (Run.SourcePath.Equals(target)) {
    WriteLineText();
    Run.MoveStatus = Status::SameFile;
  } else if (!Fits(target)) {
    WriteMessageLine(Msg::RenameFailed);
    Run.MoveStatus = Status::RenameFailed;
  } else {
    moved = MoveOneFile(mode, Run.SourcePath, PathText(target), Run.MovedCount);
  }

  FinishRun(TextRef(), Run.MoveStatus, moved ? 1 : 0);
}

void MoveMatchingFiles(DriveMode mode) {
  // No match at all is a source that is not found.
  Run.MovedCount = 0;
  SearchRec found;
  if (Dos().FindFirst(Run.SourcePath, 0, found) != DosErr::None)
    FinishRun(Run.SourcePath, Status::NotFound, 0);

  // Each found name is joined to the source's directory.
  LongText sourceDir(Run.SourcePath);
  KeepThroughLast(sourceDir, '\\');

  // The directory is made once, before the first file; every target is then
  // the target directory and the file's new name.
  if (Run.MakeDirOnMove) {
    DropClosingBackslash(Run.TargetPath);
    MakeTargetDirectory(Run.TargetPath);
    EnsureClosingBackslash(Run.TargetPath);
  }

  MoveFoundFile(mode, Joined(sourceDir, found.Name), Joined(Run.TargetPath, TargetName(found.Name)));

  // The search's own status decides: nothing a move did ends the run early,
  // and a failed search step never hands a file over twice.
  for (;;) {
    DosError status = Dos().FindNext(found);
    if (status == DosErr::NoMoreFiles) FinishRun(TextRef(), Status::Done, Run.MovedCount);
    if (status != DosErr::None) FinishSearch(status, Run.MovedCount);
    MoveFoundFile(mode, Joined(sourceDir, found.Name), Joined(Run.TargetPath, TargetName(found.Name)));
  }
}
