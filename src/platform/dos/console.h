#pragma once
// The console: standard output, buffered; the answers read from standard
// input; the end of the run, with its exit code or its run-time error.
//
// Standard output is buffered as the host's is, and for the same reasons:
// it is written out before an answer is read, before the run's first change
// to any file (so that a broken output ends the run before anything is
// touched), before every file creation and, when standard output is a device
// such as the console, before every change (the line of the file in hand is
// on the screen while it moves), before the run-time error report, at exit,
// and by the Ctrl-C handler. Otherwise one write per full buffer: a wildcard
// move into a file costs no int 21h call per line.
#include "platform/dos_services.h"

// Read by the Ctrl-C handler (start.cpp) too.
extern "C" {
constexpr uint16_t PendingCapacity = 512;
extern char PendingOutput[PendingCapacity];
extern uint16_t PendingLength;
}

namespace dos {

// Asks DOS, at start, whether standard output is a device.
void StartConsole();
// True when standard output is a file, not a device.
bool OutputIsFile();
// True when the path names the file that is standard output (files.cpp):
// written while the run goes on, it is neither moved nor replaced.
bool IsStandardOutput(TextRef path);
DosError FlushOutput();
// Said before every change to a disk; a creation's output goes out first.
void BeforeChange(bool creation);
void AppendHex4(LongText& line, uint16_t value);

}  // namespace dos
