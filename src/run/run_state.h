#pragma once
// The program-wide state of one run. Its initialisers are the state at start:
// the DOS build runs no constructors, so the whole of it is constant.
#include <cstdint>

#include "base/bounded_text.h"
#include "base/status.h"
#include "paths/pattern.h"

struct RunState {
  PathText SourcePath;
  PathText TargetPath;
  PathText StartDir;  // empty until the parameters are classified
  LongText Switches;
  // This run's settings: the defaults stored in the program file, taken once
  // at start-up, then as the switches change them. The stored block itself
  // is read only by the usage screen and by CLONE.
  bool NoQuery = false;
  bool Rename = false;
  bool MakeNewDir = false;
  bool SourceValid = false;
  bool TargetValid = false;
  bool SourceHasWildcards = false;
  bool RenameOnMove = false;
  bool MakeDirOnMove = false;
  NamePattern Pattern;          // read only when HasNamePattern is set
  bool HasNamePattern = false;  // a target name pattern was compiled for this run
  uint32_t MovedCount = 0;  // wider than DOS needs: a host directory can hold more than 65,535 files
  StatusCode MoveStatus = Status::Done;
};

extern RunState Run;
