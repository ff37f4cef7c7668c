#pragma once
// Shared helpers of the unit tables: texts as std::string, a small scripted
// DosServices for the parts that only need the console and the current
// directories, and a way to run a routine that ends the process and look at
// what it wrote and how it ended.
#include <functional>
#include <map>
#include <string>

#include "base/bounded_text.h"
#include "forwarding_services.h"
#include "platform/dos_services.h"
#include "run/run_state.h"

namespace unit {

inline std::string Str(TextRef text) { return std::string(text.Data, text.Length); }

// A TextRef over a std::string the caller keeps alive (at most 255 characters).
inline TextRef Ref(const std::string& text) {
  return TextRef(text.data(), static_cast<uint8_t>(text.size() < 255 ? text.size() : 255));
}

// Makes the byte 0xF9 visible in expectations: "#" in a template spelling
// stands for KeepChar.
std::string Templ(const std::string& spelling);

// Console and directories only. Write goes straight to file descriptor 1, so a
// child process that ends in Exit has already handed over all it wrote; every
// ChangeDir is logged on file descriptor 2 as "cd <text>\n". Everything else
// goes to host services without a drive that is ready: the parts tested with
// this fake never reach the files.
class ScriptedServices final : public ForwardingServices {
 public:
  ScriptedServices();

  char Drive = 'C';
  // Current directory of each existing drive, without drive and first "\":
  // "" is the root, "WORK\DATA" a directory.
  std::map<char, std::string> Dirs;
  DosError ChangeDirResult = DosErr::None;
  DosError WriteResult = DosErr::None;
  std::string Written;  // everything written, for tests that stay in-process
  bool Echo = true;     // false: keep written text off file descriptor 1

  DosError Write(TextRef text) override;
  DosError ReadAnswer(char& answer) override {
    answer = 26;
    return DosErr::None;
  }
  char CurrentDrive() override { return Drive; }
  void CurrentDir(uint8_t drive, PathText& out) override;
  DosError ChangeDir(TextRef path) override;
  [[noreturn]] void Exit(uint8_t code) override;
  [[noreturn]] void RunError(DosError code, const void* caller) override;
};

// How a routine that should end the process ended.
struct Ending {
  bool Exited = false;  // false: died by a signal, or stopped after `seconds`
  int Code = -1;
  std::string Out;  // file descriptor 1
  std::string Err;  // file descriptor 2
};

// Runs `body` in a child process and collects its output and exit code. The
// child leaves through _exit, so nothing of the test process runs twice.
Ending RunToEnd(const std::function<void()>& body, unsigned seconds = 10);

// The state of a run as the entry leaves it before any path is touched.
void ResetRun();

// Sets ActiveServices for one scope and puts the old value back.
class UseServices {
 public:
  explicit UseServices(DosServices& services) : saved_(ActiveServices) { ActiveServices = &services; }
  ~UseServices() { ActiveServices = saved_; }
  UseServices(const UseServices&) = delete;
  UseServices& operator=(const UseServices&) = delete;

 private:
  DosServices* saved_;
};

}  // namespace unit
