#pragma once
// The two kinds of number that say how something went: a status code ends a
// run and is its exit code; a DOS error number is what a system call gives.
// Each is an enumeration of its own, so that the compiler refuses one where
// the other belongs and a plain number where either does; both still read as
// their number (an exit code, a test for success) and cost nothing over it.
// Neither is dropped unseen: a result is tested, or cast to void where its
// failure changes nothing, with the reason beside it.
#include <cstdint>

namespace Status {
enum [[nodiscard]] Code : uint8_t {
  Done = 0,               // complete, or the user refused
  BadParamCount = 1,      // "Invalid number of parameters"
  BadSwitches = 2,        // name + ": Invalid switch(s)"
  NotFound = 3,           // name + ": not found or invalid path"
  CannotOpen = 4,         // ": unable to open/create file"
  ReadFailed = 5,         // ": error reading file"
  WriteFailed = 6,        // ": error writing file"
  CannotDelete = 7,       // name + ": unable to delete file"
  NoMemory = 8,           // "Insufficient memory to complete operation"
  CannotMakeDir = 9,      // "Cannot make new directory: " + name
  ProgramNotFound = 10,   // CLONE reports it itself
  CannotOpenProgram = 11, // CLONE: the program file cannot be opened
  RenameFailed = 11,      // a rename failed for another reason than an existing target
  SameFile = 12,          // "File cannot be moved onto itself"
  ProgramAltered = 13,    // CLONE reports it itself
};
}  // namespace Status
using StatusCode = Status::Code;

// DOS error numbers, and the run-time numbers of the program's own library.
// A platform hands on whatever number the system gave, named here or not.
namespace DosErr {
enum [[nodiscard]] Number : uint16_t {
  None = 0,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  InsufficientMemory = 8,
  InvalidDrive = 15,
  NotSameDevice = 17,
  NoMoreFiles = 18,
  SharingViolation = 32,  // a file in use (DOS: the output), or the host's refusal of a rename, not for an existing target
  ReadPastEnd = 100,   // a read without its count came back short
  DiskWrite = 101,     // a write without its count, or to the console, came back short
  FileNotOpen = 103,
  WriteProtected = 150,  // hardware errors are 150 + the critical-error code
  DriveNotReady = 152,
  WriteFault = 160,
  ReadFault = 161,
  HeapOverflow = 203,    // no free block large enough
  InvalidPointer = 204,  // freeing a block that was not allocated
};
}  // namespace DosErr
using DosError = DosErr::Number;
