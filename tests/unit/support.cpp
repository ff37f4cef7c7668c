#include "support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "clone/defaults.h"
#include "paths/pattern.h"
#include "platform/host/host_services.h"

namespace unit {

namespace {

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done <= 0) return;
    data += done;
    size -= static_cast<size_t>(done);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t done = ::read(fd, buffer, sizeof buffer);
    if (done <= 0) break;
    text.append(buffer, static_cast<size_t>(done));
  }
  return text;
}

// Services whose only drive, C:, is not ready.
DosServices& NoDrives() {
  static HostServices services{HostConfig()};
  return services;
}

}  // namespace

std::string Templ(const std::string& spelling) {
  std::string text = spelling;
  for (char& c : text)
    if (c == '#') c = KeepChar;
  return text;
}

ScriptedServices::ScriptedServices() : ForwardingServices(NoDrives()) {}

DosError ScriptedServices::Write(TextRef text) {
  if (WriteResult != DosErr::None) return WriteResult;
  Written.append(text.Data, text.Length);
  if (Echo) WriteAll(1, text.Data, text.Length);
  return DosErr::None;
}

void ScriptedServices::CurrentDir(uint8_t drive, PathText& out) {
  char letter = drive == 0 ? Drive : static_cast<char>('A' + drive - 1);
  std::string text = std::string(1, letter) + ":\\";
  auto found = Dirs.find(letter);
  if (found != Dirs.end()) text += found->second;
  out.Set(Ref(text));
}

DosError ScriptedServices::ChangeDir(TextRef path) {
  std::string line = "cd " + Str(path) + "\n";
  WriteAll(2, line.data(), line.size());
  return ChangeDirResult;
}

void ScriptedServices::Exit(uint8_t code) { ::_exit(code); }

void ScriptedServices::RunError(DosError code, const void*) {
  char line[64];
  int length = std::snprintf(line, sizeof line, "Runtime error %03u at 0000:0000.\r\n", static_cast<unsigned>(code));
  WriteAll(1, line, static_cast<size_t>(length));
  ::_exit(code);
}

Ending RunToEnd(const std::function<void()>& body, unsigned seconds) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    ::close(out[1]);
    ::close(err[1]);
    // A routine caught in a loop must fail its test, not stall the suite.
    ::alarm(seconds);
    body();
    // A routine that should not return did: say so in a way no exit code of
    // the program can be mistaken for.
    ::_exit(254);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The pipes are read one after the other: the output of these routines is
  // far below a pipe's capacity, so the child never blocks on the second.
  Ending ending;
  ending.Out = ReadAll(out[0]);
  ending.Err = ReadAll(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) {
    ending.Exited = true;
    ending.Code = WEXITSTATUS(status);
  }
  return ending;
}

void ResetRun() {
  Run = RunState();
  DefaultSwitches.NoQuery = 0;
  DefaultSwitches.Rename = 0;
  DefaultSwitches.MakeNewDir = 0;
}

}  // namespace unit
