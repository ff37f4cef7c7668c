// One file's move: a rename within a drive, a copy across drives. The caller
// has written "source->target" and left the line open; every path through
// here ends that line exactly once.
#include "move/move_file.h"

#include "run/console.h"
#include "run/run_report.h"
#include "run/run_state.h"
#include "platform/check.h"
#include "paths/text_ops.h"
#include "platform/dos_services.h"

char AskReplace() {
  SettleMoves(Run.MovedCount);
  WriteMessageLine(Msg::AlreadyExists);
  WriteMessageAndBlank(Msg::ReplaceQuestion);
  return ReadAnswer();
}

bool MoveOneFile(DriveMode mode, const PathText& source, const PathText& target, uint32_t count) {
  // Two spellings of one file (two drives on one directory, a link): the
  // copy would empty the only copy, a replacement would delete it.
  if (Dos().SameFile(source, target)) {
    WriteLineText();
    FinishRun(TextRef(), Status::SameFile, count);
  }

  // Within a drive a rename moves the file; across drives it is copied.
  if (mode == DriveMode::SameDrive) return MoveByRename(source, target);

  // The target's directory: X:\DIR\NAME.EXT gives X:\DIR, a name in the
  // root gives X:\.
  LongText work(target);
  PathText saved;
  Dos().CurrentDir(static_cast<uint8_t>(target.At(1) - '@'), saved);
  LongText name = TailAfterLast(target, '\\');
  if (CountChar(work, '\\') >= 2)
    KeepBeforeLast(work, '\\');
  else
    KeepThroughLast(work, '\\');

  // Look for the name there; the target's drive stays current, with its
  // directory as it was. A directory too long to be made current is
  // searched by the target's full name alone.
  DosError entered = Dos().ChangeDir(work);
  if (entered != DosErr::None && !IsDirectoryEntry(work)) Check(entered);
  if (work.Last() != '\\') work.Append('\\');
  LongText found = entered == DosErr::None ? SearchFile(name, work) : SearchFile(target, TextRef());
  Check(Dos().ChangeDir(saved));

  // An existing target is replaced only with consent, or with NoQuery;
  // either way its line is ended before the copy.
  bool lineOpen = true;
  if (!found.IsEmpty()) {
    lineOpen = false;
    if (Run.NoQuery)
      WriteLineText();
    else if (!IsYes(AskReplace()))
      return false;
  }

  return MoveByCopy(source, target, lineOpen, count);
}

bool MoveByRename(const PathText& source, const PathText& target) {
  // The rename never replaces a file: an existing target answers 5. Once the
  // user (or NoQuery) allows it, the old target goes only as the source
  // takes its place, in one replace, never a deletion and then a rename.
  bool replace = false;
  DosError error;
  do {
    error = replace ? Dos().ReplaceFile(source, target) : Dos().RenameFile(source, target);
    // A target that cannot go ends the run, as its deletion failing would.
    if (replace && error == DosErr::AccessDenied) Check(error);
    if (error == DosErr::None) {
      if (!replace) WriteLineText();
    } else if (error == DosErr::AccessDenied && IsFileEntry(target)) {
      // A file holds the name: it goes with consent, or with NoQuery. (A
      // directory of that name is no file to replace, nor is a name that
      // no entry holds: such a refusal is any other's, and nothing is asked.)
      if (Run.NoQuery) {
        replace = true;
        WriteLineText();
      } else {
        replace = IsYes(AskReplace());
      }
    } else {
      WriteMessageLine(Msg::RenameFailed);
      Run.MoveStatus = Status::RenameFailed;
      replace = false;
    }
  } while (error != DosErr::None && replace);

  return error == DosErr::None;
}
