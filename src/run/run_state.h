#pragma once
// The program-wide state of one run, and the outcome numbers that end it.
#include <cstdint>

#include "base/bounded_text.h"

using StatusCode = uint8_t;

namespace Status {
constexpr StatusCode Done = 0;               // complete, or the user refused
constexpr StatusCode BadParamCount = 1;      // "Invalid number of parameters"
constexpr StatusCode BadSwitches = 2;        // name + ": Invalid switch(s)"
constexpr StatusCode NotFound = 3;           // name + ": not found or invalid path"
constexpr StatusCode CannotOpen = 4;         // ": unable to open/create file"
constexpr StatusCode ReadFailed = 5;         // ": error reading file"
constexpr StatusCode WriteFailed = 6;        // ": error writing file"
constexpr StatusCode CannotDelete = 7;       // name + ": unable to delete file"
constexpr StatusCode NoMemory = 8;           // "Insufficient memory to complete operation"
constexpr StatusCode CannotMakeDir = 9;      // "Cannot make new directory: " + name
constexpr StatusCode ProgramNotFound = 10;   // CLONE reports it itself
constexpr StatusCode CannotOpenProgram = 11; // CLONE: the program file cannot be opened
constexpr StatusCode RenameFailed = 11;      // a rename failed for another reason than an existing target
constexpr StatusCode SameFile = 12;          // "File cannot be moved onto itself"
constexpr StatusCode ProgramAltered = 13;    // CLONE reports it itself
}  // namespace Status

struct RunState {
  PathText SourcePath;
  PathText TargetPath;
  PathText StartDir;  // empty until the parameters are classified
  LongText Switches;
  bool SourceValid = false;
  bool TargetValid = false;
  bool SourceHasWildcards = false;
  bool RenameOnMove = false;
  bool MakeDirOnMove = false;
  BoundedText<8> NameTemplate;
  BoundedText<4> ExtTemplate;
  uint32_t MovedCount = 0;  // wider than DOS needs: a host directory can hold more than 65,535 files
  bool HasNamePattern = false;  // a target name pattern was compiled for this run
  StatusCode MoveStatus = 0;
};

extern RunState Run;
