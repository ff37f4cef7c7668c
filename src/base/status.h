#pragma once
// The two kinds of number that say how something went: a status code ends a
// run and is its exit code; a DOS error number is what a system call gives.
#include <cstdint>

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

using DosError = uint16_t;

// DOS error numbers, and the run-time numbers of the program's own library.
namespace DosErr {
constexpr DosError None = 0;
constexpr DosError FileNotFound = 2;
constexpr DosError PathNotFound = 3;
constexpr DosError TooManyOpenFiles = 4;
constexpr DosError AccessDenied = 5;
constexpr DosError InvalidHandle = 6;
constexpr DosError InsufficientMemory = 8;
constexpr DosError InvalidDrive = 15;
constexpr DosError NotSameDevice = 17;
constexpr DosError NoMoreFiles = 18;
constexpr DosError ReadPastEnd = 100;   // a read without its count came back short
constexpr DosError DiskWrite = 101;     // a write without its count, or to the console, came back short
constexpr DosError FileNotOpen = 103;
constexpr DosError WriteProtected = 150;  // hardware errors are 150 + the critical-error code
constexpr DosError DriveNotReady = 152;
constexpr DosError WriteFault = 160;
constexpr DosError ReadFault = 161;
constexpr DosError HeapOverflow = 203;    // no free block large enough
constexpr DosError InvalidPointer = 204;  // freeing a block that was not allocated
}  // namespace DosErr
