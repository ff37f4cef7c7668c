#include "platform/host/process_ends.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/host/beside.h"
#include "platform/host/calls.h"
#include "platform/host/no_memory.h"

// The linker's mark for the first byte of the program image: a place in the
// run-time error report counts from here.
extern "C" const char __executable_start[];

namespace {

// Plain pointers, read by the handler.
ConsoleBuffer* processOutput = nullptr;
WaitingGroup* processGroup = nullptr;

void EndOnSignal(int) {
  // The copy in hand goes, the copies made before it are finished: no
  // line written claims a move that did not happen.
  RemoveNamedTemporary();
  size_t cut = WaitingCopies::SettleOnSignal(processGroup);
  ConsoleBuffer* out = processOutput;
  if (out != nullptr && out->Flushing.load()) {
    // The flush under way ends the process once its lines are out; a
    // second signal ends it at once.
    if (!out->EndAfterFlush.exchange(true)) return;
  } else if (out != nullptr) {
    (void)WriteAll(out->Fd, out->Data, std::min(cut, out->Size.load()));
  }
  _exit(255);
}

}  // namespace

void ReportRunError(int fd, DosError code, const void* caller) {
  uintptr_t place = reinterpret_cast<uintptr_t>(caller) - reinterpret_cast<uintptr_t>(__executable_start);
  char line[64];
  int length = std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n", static_cast<unsigned>(code),
                             static_cast<unsigned>((place >> 16) & 0xFFFF), static_cast<unsigned>(place & 0xFFFF));
  (void)WriteAll(fd, line, static_cast<size_t>(length));
}

void InstallHostSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = EndOnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

void OutOfMemory() {
  const void* caller = __builtin_return_address(0);
  int fd = STDOUT_FILENO;
  if (processOutput != nullptr) {
    // Held lines wait for moves that are never finished now: their sources
    // stay, and the lines are not written.
    if (!processOutput->Holding.load()) {
      (void)WriteAll(processOutput->Fd, processOutput->Data, processOutput->Size.load());
    } else {
      static const char line[] = "tarvex: the last files copied are whole at their sources\n";
      (void)WriteAll(STDERR_FILENO, line, sizeof line - 1);
    }
    fd = processOutput->Fd;
  }
  ReportRunError(fd, DosErr::HeapOverflow, caller);
  _exit(DosErr::HeapOverflow);
}

void OwnProcessEnds(ConsoleBuffer& out, WaitingGroup& group) {
  processOutput = &out;
  processGroup = &group;
  std::set_new_handler(OutOfMemory);
}

void DisownProcessEnds(ConsoleBuffer& out, WaitingGroup& group) {
  if (processOutput == &out) processOutput = nullptr;
  if (processGroup == &group) processGroup = nullptr;
}
