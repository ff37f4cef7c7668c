// Parameters, the console, the heap, and the ways the process ends.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/host/errno_map.h"
#include "platform/host/host_services.h"
#include "platform/host/no_memory.h"

// The linker's mark for the first byte of the program image: a place in the
// run-time error report counts from here.
extern "C" const char __executable_start[];

namespace {

// The console of the process, once its services own the ends of it, and
// the copies whose sources wait for them to reach the disk.
HostServices::OutputBuffer* processOutput = nullptr;
HostServices::Batch* processBatch = nullptr;

// "Runtime error NNN at SSSS:OOOO." for a failing call at `caller`, by
// calls that a signal handler or an exhausted heap may make.
void ReportRunError(int fd, DosError code, const void* caller) {
  uintptr_t place = reinterpret_cast<uintptr_t>(caller) - reinterpret_cast<uintptr_t>(__executable_start);
  char line[64];
  int length = std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n", static_cast<unsigned>(code),
                             static_cast<unsigned>((place >> 16) & 0xFFFF), static_cast<unsigned>(place & 0xFFFF));
  WriteAll(fd, line, static_cast<size_t>(length));
}

void EndOnSignal(int) {
  // The copy in hand goes, the copies made before it are finished: no
  // line written claims a move that did not happen.
  size_t cut = EndTemporariesOnSignal(processBatch);
  HostServices::OutputBuffer* out = processOutput;
  if (out != nullptr && out->Flushing.load()) {
    // The flush under way ends the process once its lines are out; a
    // second signal ends it at once.
    if (!out->EndAfterFlush.exchange(true)) return;
  } else if (out != nullptr) {
    WriteAll(out->Fd, out->Data, std::min(cut, out->Size.load()));
  }
  _exit(255);
}

}  // namespace

int WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else return n < 0 ? errno : ENOSPC;
  }
  return 0;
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

uint8_t HostServices::ParamCount() {
  size_t count = params_.size() - 1;
  return static_cast<uint8_t>(count > 255 ? 255 : count);
}

void HostServices::ParamStr(uint8_t index, LongText& out) {
  out.Clear();
  if (index >= params_.size()) return;
  const std::string& param = params_[index];
  out.Set(TextRef(param.data(), static_cast<uint8_t>(param.size() > 255 ? 255 : param.size())));
}

void OutOfMemory() {
  const void* caller = __builtin_return_address(0);
  int fd = STDOUT_FILENO;
  if (processOutput != nullptr) {
    // Held lines wait for moves that are never finished now: their sources
    // stay, and the lines are not written.
    if (!processOutput->Holding.load()) {
      WriteAll(processOutput->Fd, processOutput->Data, processOutput->Size.load());
    } else {
      static const char line[] = "tarvex: the last files copied are whole at their sources and at their targets\n";
      WriteAll(STDERR_FILENO, line, sizeof line - 1);
    }
    fd = processOutput->Fd;
  }
  ReportRunError(fd, DosErr::HeapOverflow, caller);
  _exit(DosErr::HeapOverflow);
}

void HostServices::OwnProcessEnds() {
  processOutput = &out_;
  processBatch = &batch_;
  std::set_new_handler(OutOfMemory);
}

void HostServices::DisownProcessEnds() {
  if (processOutput == &out_) processOutput = nullptr;
  if (processBatch == &batch_) processBatch = nullptr;
}

bool HostServices::FlushOutput() {
  if (outBroken_) return false;
  // Held lines go out with their commit.
  if (out_.Holding.load()) return true;
  out_.Flushing.store(true);
  // Nothing more can reach a broken output; what waits is lost with it.
  if (WriteAll(out_.Fd, out_.Data, out_.Size.load()) != 0) outBroken_ = true;
  out_.Size.store(0);
  out_.Flushing.store(false);
  // A signal came while the lines were going out: now they are out.
  if (out_.EndAfterFlush.load()) _exit(255);
  return !outBroken_;
}

void HostServices::EndLinesWithLineFeeds() {
  size_t size = out_.Size.load();
  char* end = std::remove(out_.Data, out_.Data + size, '\r');
  out_.Size.store(static_cast<size_t>(end - out_.Data));
}

DosError HostServices::Write(TextRef text) {
  size_t size = out_.Size.load(std::memory_order_relaxed);
  if (size + text.Length > (out_.Holding.load() ? OutputBuffer::Capacity : OutputBuffer::FlushAt)) {
    // Held lines leave room for the next file's (FindNext); should they
    // not, their moves are finished first.
    if (out_.Holding.load() && !Commit()) return DosErr::DiskWrite;
    if (!FlushOutput()) return DosErr::DiskWrite;
    size = 0;
  }
  if (outBroken_) return DosErr::DiskWrite;
  std::memcpy(out_.Data + size, text.Data, text.Length);
  out_.Size.store(size + text.Length, std::memory_order_release);
  return DosErr::None;
}

void HostServices::OutputFailed() { RunError(DosErr::DiskWrite, __builtin_return_address(0)); }

void HostServices::BeforeChange(bool creation) {
  // A broken output must end the run before its first change; a creation
  // may take long, and on a terminal the line in hand should be on screen
  // while its file moves. Otherwise one write per full buffer.
  bool flush = !changed_ || creation || outIsTerminal_;
  changed_ = true;
  if (flush && !FlushOutput()) OutputFailed();
  // Lines held for a commit are not written, so a reader that went away is
  // asked for: the run still ends at the next file, as a write would end it.
  if (creation && outIsPipe_ && out_.Holding.load()) {
    struct pollfd reader = {out_.Fd, POLLOUT, 0};
    if (poll(&reader, 1, 0) == 1 && (reader.revents & (POLLERR | POLLHUP)) != 0) OutputFailed();
  }
}

DosError HostServices::ReadAnswer(char& answer) {
  // The moves before the question are finished before the user is asked
  // (the program has settled them before writing the question).
  if (!Commit()) return DosErr::WriteFault;
  if (!FlushOutput()) return DosErr::DiskWrite;
  // While the user thinks, any directory may be moved or swapped for a
  // link, and any file renamed away with another put under its name. After
  // the answer no descriptor kept from before is used: each directory is
  // opened again by its path and taken only when it is still the one its
  // index describes (IndexStore::Lend), and a file looked at before the
  // question only when it is still the one seen then (Recognise).
  index_.DropKept();
  ++answers_;
  auto readByte = [this](unsigned char& c) {
    for (;;) {
      ssize_t n = read(inFd_, &c, 1);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  unsigned char c = 0;
  ssize_t n = readByte(c);
  if (n < 0) return dosmap::FromErrno(errno, dosmap::Op::Read);
  if (n == 0) {
    answer = 26;
    return DosErr::None;
  }
  if (c == '\n') {
    answer = 13;
    return DosErr::None;
  }
  answer = static_cast<char>(c);
  // The rest of the line belongs to this answer, not to the next question.
  while (readByte(c) == 1 && c != '\n') {
  }
  return DosErr::None;
}

void HostServices::SetHeapReserve(uint16_t bytes) { heap_.SetReserve(bytes); }
uint32_t HostServices::MaxAvail() { return heap_.MaxAvail(); }
DosError HostServices::GetMem(uint16_t size, void*& block) { return heap_.Get(size, block); }
DosError HostServices::FreeMem(void* block, uint16_t size) { return heap_.Free(block, size); }

void HostServices::Exit(uint8_t code) {
  // A run that did all it said but could not finish the last moves does
  // not end with success.
  UnfinishedMove failed;
  if (FinishMoves(failed) && code == 0) code = failed.Code;
  DropTemporaries();
  if (!FlushOutput()) code = DosErr::DiskWrite;
  WriteNotes(code);
  std::exit(code);
}

void HostServices::RunError(DosError code, const void* caller) {
  // The report follows the last line of a move that happened.
  UnfinishedMove failed;
  (void)FinishMoves(failed);
  DropTemporaries();
  // When what waits cannot go out, the report cannot either; the exit code
  // still tells the error.
  (void)FlushOutput();
  ReportRunError(out_.Fd, code, caller);
  WriteNotes(static_cast<uint8_t>(code));
  std::exit(code);
}
