#include "platform/host/process_ends.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/host/beside.h"
#include "platform/host/calls.h"
#include "platform/host/catalogue.h"
#include "platform/host/in_hand.h"
#include "platform/host/no_memory.h"

// The linker's mark for the first byte of the program image: a place in the
// run-time error report counts from here.
extern "C" const char __executable_start[];

namespace {

// Plain pointers, read by the handler.
ConsoleBuffer* processOutput = nullptr;
WaitingGroup* processGroup = nullptr;

struct Ending {
  char Text[PathText::Max + 64];
  size_t Length = 0;
  void Add(const char* text) { Add(text, text == nullptr ? 0 : std::strlen(text)); }
  void Add(const char* text, size_t length) {
    size_t n = std::min(length, sizeof Text - Length);
    std::memcpy(Text + Length, text, n);
    Length += n;
  }
  // The core's message in the user's language, as its line ends.
  void AddLine(Msg::Id id) {
    TextRef text = Counted(CatalogueMessage(id));
    Add(text.Data, text.Length);
    Add("\r\n");
  }
  // The line of a file that the signal left where it was.
  void AddNotMoved() {
    Add(Tr("10.26", ": interrupted, not moved"));
    Add("\r\n");
  }
};

// How the transcript ends, its last `end` bytes of the buffer written: with
// a line end, and never with a line that reads as a move that did not
// happen. A commit that failed ends it as that file's failure would have;
// otherwise a line that the move in hand (or a move not yet begun) leaves
// open says that its file did not move, the line of a move that happened
// is ended, and so is a question's.
Ending EndOfTranscript(const ConsoleBuffer& out, size_t end, size_t lineStart, const WaitingCopies::Ending& group,
                       inhand::Fate fate) {
  Ending ending;
  const bool open = out.Written.load() + end > lineStart;
  if (group.Cut != SIZE_MAX) {
    if (group.Code == Status::WriteFailed) {
      ending.AddLine(Msg::WriteFailed);
    } else {
      if (open) ending.Add("\r\n");
      ending.Add(group.Name);
      ending.AddLine(Msg::CannotDelete);
    }
    return ending;
  }
  switch (fate) {
    case inhand::Fate::Moved:
    case inhand::Fate::Finished:
      if (open) ending.Add("\r\n");
      break;
    case inhand::Fate::NotMoved:
    case inhand::Fate::TakenBack:
    case inhand::Fate::Kept:
      ending.AddNotMoved();
      break;
    case inhand::Fate::None:
      if (open) out.Asking.load() ? ending.Add("\r\n") : ending.AddNotMoved();
      break;
  }
  return ending;
}

void EndOnSignal(int) {
  ConsoleBuffer* out = processOutput;
  // A second signal while the first one's flush is under way ends the
  // process at once.
  if (out != nullptr && out->EndAfterFlush.load()) _exit(255);
  // The copy in hand goes unnamed, the copies made before it are finished,
  // and the move in hand is left whole at one place: no line written claims
  // a move that did not happen.
  RemoveNamedTemporary();
  const WaitingCopies::Ending group = WaitingCopies::SettleOnSignal(processGroup);
  const bool cut = group.Cut != SIZE_MAX;
  if (out == nullptr) {
    (void)inhand::SettleOnSignal(0, cut);
    _exit(255);
  }
  const size_t end = std::min(group.Cut, out->Size.load());
  const size_t lineStart = out->LineStart(end);
  const inhand::Fate fate = inhand::SettleOnSignal(lineStart, cut);
  if (!cut && fate == inhand::Fate::None && out->Written.load() + end > lineStart && !out->Asking.load()) {
    const char* text = Tr("10.27", "the file of the last line was not moved, as the run was interrupted");
    (void)WriteAll(STDERR_FILENO, "tarvex: ", 8);
    (void)WriteAll(STDERR_FILENO, text, std::strlen(text));
    (void)WriteAll(STDERR_FILENO, "\n", 1);
  }
  const Ending ending = EndOfTranscript(*out, end, lineStart, group, fate);
  if (out->Flushing.load()) {
    // The flush under way ends the process once its lines are out, with
    // this end after them.
    std::memcpy(out->Ending, ending.Text, std::min(ending.Length, sizeof out->Ending));
    out->EndingLength.store(std::min(ending.Length, sizeof out->Ending));
    out->EndAfterFlush.store(true);
    return;
  }
  (void)WriteAll(out->Fd, out->Data, end);
  (void)WriteAll(out->Fd, ending.Text, ending.Length);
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
      // Nothing allocated: the catalogue's text as it was read.
      const char* text = Tr("10.18", "the last files copied are whole at their sources");
      (void)WriteAll(STDERR_FILENO, "tarvex: ", 8);
      (void)WriteAll(STDERR_FILENO, text, std::strlen(text));
      (void)WriteAll(STDERR_FILENO, "\n", 1);
    }
    fd = processOutput->Fd;
  }
  ReportRunError(fd, DosErr::HeapOverflow, caller);
  _exit(DosErr::HeapOverflow);
}

void OwnProcessEnds(ConsoleBuffer& out, WaitingGroup& group) {
  processOutput = &out;
  processGroup = &group;
  inhand::Watch(&out);
  std::set_new_handler(OutOfMemory);
}

void DisownProcessEnds(ConsoleBuffer& out, WaitingGroup& group) {
  if (processOutput == &out) processOutput = nullptr;
  inhand::Unwatch(&out);
  if (processGroup == &group) processGroup = nullptr;
}
