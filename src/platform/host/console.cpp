#include "platform/host/console.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/calls.h"
#include "platform/host/errno_map.h"

namespace {

// The most of an answer's line that is read, its first byte included: the
// length of DOS's buffered input (int 21h, 0Ah).
constexpr size_t AnswerLineMost = 127;

bool IsPipe(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

size_t ConsoleBuffer::LineStart(size_t end) const {
  const void* last = memrchr(Data, '\n', end);
  return last == nullptr ? LineAt.load() : Written.load() + static_cast<size_t>(static_cast<const char*>(last) - Data) + 1;
}

HeldLines::~HeldLines() {
  if (console_ != nullptr) CutBack(0);
}

HeldLines& HeldLines::operator=(HeldLines&& other) noexcept {
  if (this != &other) {
    if (console_ != nullptr) CutBack(0);
    console_ = other.console_;
    other.console_ = nullptr;
  }
  return *this;
}

size_t HeldLines::Mark() const { return console_ == nullptr ? 0 : console_->out_.Size.load(); }

void HeldLines::Release() {
  if (console_ == nullptr) return;
  console_->out_.Holding.store(false);
  console_ = nullptr;
}

void HeldLines::CutBack(size_t at) {
  if (console_ == nullptr) return;
  ConsoleBuffer& out = console_->out_;
  if (at < out.Size.load()) out.Size.store(at);
  Release();
}

Console::Console(int outFd, int inFd, DosServices& ends)
    : in_(inFd), ends_(ends), terminal_(isatty(outFd) == 1), pipe_(IsPipe(outFd)) {
  out_.Fd = outFd;
}

HeldLines Console::Hold() {
  // The held lines begin the buffer.
  if (out_.Size.load() != 0) (void)Flush();
  out_.Holding.store(true);
  return HeldLines(*this);
}

bool Console::Flush() {
  if (broken_) return false;
  // Held lines go out when they are released.
  if (out_.Holding.load()) return true;
  out_.Flushing.store(true);
  // Nothing more can reach a broken output; what waits is lost with it.
  const size_t size = out_.Size.load();
  if (WriteAll(out_.Fd, out_.Data, size)) broken_ = true;
  out_.LineAt.store(out_.LineStart(size));
  out_.Written.store(out_.Written.load() + size);
  out_.Size.store(0);
  out_.Flushing.store(false);
  // A signal came while the lines were going out: now they are out, and
  // the end it gave them.
  if (out_.EndAfterFlush.load()) {
    (void)WriteAll(out_.Fd, out_.Ending, out_.EndingLength.load());
    _exit(255);
  }
  return !broken_;
}

void Console::EndLinesWithLineFeeds() {
  size_t size = out_.Size.load();
  char* end = std::remove(out_.Data, out_.Data + size, '\r');
  out_.Size.store(static_cast<size_t>(end - out_.Data));
}

void Console::OutputFailed() {
  ends_.RunError(DosErr::DiskWrite, __builtin_return_address(0));
  __builtin_unreachable();  // RunError ends the process
}

void Console::BeforeChange(bool creation) {
  // A broken output must end the run before its first change; a creation
  // may take long, and on a terminal the line in hand should be on screen
  // while its file moves. Otherwise one write per full buffer.
  bool flush = !changed_ || creation || terminal_;
  changed_ = true;
  if (flush && !Flush()) OutputFailed();
  // Lines held for a commit are not written, so a reader that went away is
  // asked for: the run still ends at the next file, as a write would end it.
  if (creation && pipe_ && out_.Holding.load()) {
    struct pollfd reader = {out_.Fd, POLLOUT, 0};
    if (poll(&reader, 1, 0) == 1 && (reader.revents & (POLLERR | POLLHUP)) != 0) OutputFailed();
  }
}

DosError Console::ReadAnswer(char& answer) {
  // While the answer is read, its question's line is open: a signal ends
  // that line as it is.
  out_.Asking.store(true);
  DosError result = ReadAnswerLine(answer);
  out_.Asking.store(false);
  return result;
}

DosError Console::ReadAnswerLine(char& answer) {
  auto readByte = [this](unsigned char& c) {
    for (;;) {
      ssize_t n = read(in_, &c, 1);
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
  // The rest of the line belongs to this answer, not to the next question;
  // DOS's buffered input takes no more than its buffer holds, and neither
  // does this (an input that never ends a line, such as /dev/zero, would
  // be read for ever): past it the answer stands as read.
  for (size_t taken = 1; taken < AnswerLineMost && readByte(c) == 1 && c != '\n'; ++taken) {
  }
  return DosErr::None;
}
