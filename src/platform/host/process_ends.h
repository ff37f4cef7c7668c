#pragma once
// The ends of the process that the layer meets itself: SIGINT, SIGTERM and
// SIGHUP (exit 255), and memory exhausted (run-time error 203). Once the
// services own them, each first finishes or takes back the copies that wait
// and writes out what standard output holds, but for lines of moves that did
// not happen: every file is whole at its source, its target or both.
#include "platform/dos_services.h"
#include "platform/host/console.h"
#include "platform/host/waiting.h"

// SIGPIPE and SIGXFSZ ignored (a closed pipe or a file-size limit is a
// failed write); SIGINT, SIGTERM and SIGHUP end the process with 255.
void InstallHostSignals();

// From now on these are the console and the waiting copies of the process.
void OwnProcessEnds(ConsoleBuffer& out, WaitingGroup& group);
void DisownProcessEnds(ConsoleBuffer& out, WaitingGroup& group);

// "Runtime error NNN at SSSS:OOOO." for a failing call at `caller`, by
// calls that a signal handler or an exhausted heap may make.
void ReportRunError(int fd, DosError code, const void* caller);
