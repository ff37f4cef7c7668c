#pragma once
// What the Linux user is told beside the DOS transcript: why a typed name was
// refused, which files a search left alone, a drive that is not mapped, a
// host path or a blank where DOS has none. The notes wait, each once, and go
// to standard error as the process ends, after what standard output holds,
// so that standard output stays the transcript DOS gives for the same run.
// What a copy could not keep is said at once, once a run for each kind.
#include <string>
#include <vector>

#include "base/bounded_text.h"
#include "platform/host/attributes.h"
#include "platform/host/hints.h"

class Notes {
 public:
  // `args`: the command-line arguments as the host gave them, relative
  // host paths among them taken from `workingDir`.
  Notes(int fd, std::vector<std::string> args, std::string workingDir = std::string())
      : fd_(fd), args_(std::move(args)), workingDir_(std::move(workingDir)) {}

  // A line that waits for the end; the same line twice is said once.
  void Add(std::string line);
  // The notes, and the hints that the run's end calls for (`code` is the
  // exit code, `drives` the drives as they stand); none of them waits any
  // more.
  void WriteOut(uint8_t code, const hints::Drives& drives);
  // One line for what the copy named `target` could not keep, once a run
  // for each kind of loss: the first file it meets stands for the rest.
  void SayNotKept(TextRef target, const hostattr::NotKept& lost);

  // Where the manual says more.
  static constexpr const char* NamesSection = hints::NamesSection;
  static constexpr const char* DrivesSection = hints::DrivesSection;

 private:
  int fd_;
  std::vector<std::string> args_;
  std::string workingDir_;
  std::vector<std::string> lines_;
  unsigned notKeptSaid_ = 0;  // the kinds of loss said
};
