#pragma once
// Standard output and standard input. Output waits in a buffer and is
// written out when the buffer fills, and at the moments a change to a file
// calls for (BeforeChange): before the run's first change, so that a broken
// output ends the run before anything is touched; before every creation,
// and on a terminal before every change, so that the line naming the file in
// hand is on the screen while it moves. A write that fails breaks the output
// for good.
//
// The lines of moves that are not finished yet (copies that wait for one
// commit) are held: they begin the buffer and stay in it until their owner,
// a HeldLines, releases them or cuts them back to where a move that did not
// happen began. A signal that ends the process writes the buffer out from
// its handler, so the buffer is plain memory whose counts are published
// after the bytes: what they cover is whole.
#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/dos_services.h"

struct ConsoleBuffer {
  // Written out when FlushAt bytes wait. Held lines may take all of it: a
  // search commits before less than OneFile, the most a file's lines can
  // take, is left free.
  static constexpr size_t FlushAt = 16384;
  static constexpr size_t Capacity = 65536;
  static constexpr size_t OneFile = 4096;
  int Fd = 1;
  std::atomic<size_t> Size{0};  // bytes stored
  std::atomic<bool> Holding{false};
  // While a flush is under way the handler leaves the writing to it, so
  // that no line goes out twice; the flush then ends the process.
  std::atomic<bool> Flushing{false};
  std::atomic<bool> EndAfterFlush{false};
  // What that flush writes after its lines: the end the handler gave them.
  std::atomic<size_t> EndingLength{0};
  char Ending[256];
  // Where the transcript stands beyond the buffer: the bytes written out,
  // the position after the last line end among them, and whether an answer
  // is being read (its question's line is open).
  std::atomic<size_t> Written{0};
  std::atomic<size_t> LineAt{0};
  std::atomic<bool> Asking{false};
  char Data[Capacity];

  // The position in the transcript at which the line open after the first
  // `end` bytes of the buffer began; by calls that a handler may make.
  size_t LineStart(size_t end) const;
};

class Console;

// The lines held for moves that are not finished. Whoever holds them ends
// the hold one way or the other; a hold that is dropped unended cuts its
// lines back, so that no line tells of a move not known to have happened.
class HeldLines {
 public:
  HeldLines() = default;
  ~HeldLines();
  HeldLines(HeldLines&& other) noexcept : console_(other.console_) { other.console_ = nullptr; }
  HeldLines& operator=(HeldLines&& other) noexcept;
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;

  bool Holding() const { return console_ != nullptr; }
  // Where the transcript stands now: a place to cut back to.
  size_t Mark() const;
  // The moves happened: their lines go out with the next flush.
  void Release();
  // A move did not happen: the lines from `at` on are dropped, the rest
  // released.
  void CutBack(size_t at);

 private:
  friend class Console;
  explicit HeldLines(Console& console) : console_(&console) {}
  Console* console_ = nullptr;
};

class Console {
 public:
  // `ends`: the services whose run-time error ends the process when the
  // output breaks before a change.
  Console(int outFd, int inFd, DosServices& ends);

  // Every line of a run passes here: it stays small enough to inline.
  DosError Write(TextRef text) {
    size_t size = out_.Size.load(std::memory_order_relaxed);
    if (size + text.Length > (out_.Holding.load() ? ConsoleBuffer::Capacity : ConsoleBuffer::FlushAt)) {
      // Held lines that fill the buffer are the caller's to finish first.
      if (out_.Holding.load() || !Flush()) return DosErr::DiskWrite;
      size = 0;
    }
    if (broken_) return DosErr::DiskWrite;
    std::memcpy(out_.Data + size, text.Data, text.Length);
    out_.Size.store(size + text.Length, std::memory_order_release);
    return DosErr::None;
  }
  // Held lines fill the buffer so far that `length` more would not fit:
  // their moves must be finished first.
  bool HeldFull(size_t length) const {
    return out_.Holding.load() && out_.Size.load() + length > ConsoleBuffer::Capacity;
  }
  // A search's next file may not fit beside the held lines.
  bool HeldNearFull() const {
    return out_.Holding.load() && out_.Size.load() > ConsoleBuffer::Capacity - ConsoleBuffer::OneFile;
  }
  // Writes what waits (held lines aside); false when the output failed.
  bool Flush();
  // What waits loses its carriage returns: GNU's --help and --version are
  // no DOS transcript.
  void EndLinesWithLineFeeds();
  // Called before every change to a file or directory; `creation` for a new
  // file's.
  void BeforeChange(bool creation);
  // One byte of an answer, the rest of its line read and dropped (at most
  // 127 bytes in all, as DOS reads a line).
  DosError ReadAnswer(char& answer);
  // From now on, lines are held (what came before goes out first).
  HeldLines Hold();
  bool IsTerminal() const { return terminal_; }

  ConsoleBuffer& Buffer() { return out_; }

 private:
  friend class HeldLines;
  [[noreturn, gnu::noinline]] void OutputFailed();
  DosError ReadAnswerLine(char& answer);

  ConsoleBuffer out_;
  int in_;
  DosServices& ends_;
  bool terminal_;
  bool pipe_;  // or a socket: a reader that goes away can be asked for
  bool broken_ = false;
  bool changed_ = false;
};
