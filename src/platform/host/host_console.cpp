// Parameters, the console, the heap, and the ways the process ends.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/host/errno_map.h"
#include "platform/host/host_services.h"

// The linker's mark for the first byte of the program image: a place in the
// run-time error report counts from here.
extern "C" const char __executable_start[];

namespace {
constexpr size_t OutputCapacity = 16384;
}  // namespace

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

bool HostServices::FlushOutput() {
  if (outBroken_) return false;
  size_t done = 0;
  while (done < outBuf_.size()) {
    ssize_t n = write(outFd_, outBuf_.data() + done, outBuf_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Nothing more can reach the output; what waits is lost with it.
      outBroken_ = true;
      outBuf_.clear();
      return false;
    }
  }
  outBuf_.clear();
  return true;
}

DosError HostServices::Write(TextRef text) {
  if (outBuf_.size() + text.Length > OutputCapacity && !FlushOutput()) return DosErr::DiskWrite;
  if (outBroken_) return DosErr::DiskWrite;
  outBuf_.append(text.Data, text.Length);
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
}

DosError HostServices::ReadAnswer(char& answer) {
  if (!FlushOutput()) return DosErr::DiskWrite;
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
  if (!FlushOutput()) std::exit(DosErr::DiskWrite);
  std::exit(code);
}

void HostServices::RunError(DosError code, const void* caller) {
  FlushOutput();
  uintptr_t place = reinterpret_cast<uintptr_t>(caller) - reinterpret_cast<uintptr_t>(__executable_start);
  char line[64];
  int length = std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n", static_cast<unsigned>(code),
                             static_cast<unsigned>((place >> 16) & 0xFFFF), static_cast<unsigned>(place & 0xFFFF));
  for (int done = 0; done < length;) {
    ssize_t n = write(outFd_, line + done, static_cast<size_t>(length - done));
    if (n > 0) done += static_cast<int>(n);
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  std::exit(code);
}
