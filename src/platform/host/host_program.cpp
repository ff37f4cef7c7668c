// Whether CLONE may rewrite the running program's file. On the host it is
// replaced whole, so the user must be able to write it and its directory;
// and a file that a package owns is the package manager's: rewritten, it
// fails `dpkg -V` and the next upgrade puts the package's own bytes back.
// Either refusal is said on standard error with the way out, a copy of the
// user's own. dpkg-query is asked, as the interface to dpkg's database.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host_services.h"

namespace {

// What `dpkg-query -S` says of the names, run as a child with its own
// output on a pipe; empty where dpkg is not installed.
std::string AskDpkg(const std::vector<std::string>& names) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv = {const_cast<char*>("dpkg-query"), const_cast<char*>("-S")};
  for (const std::string& name : names) argv.push_back(const_cast<char*>(name.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  int spawned = posix_spawnp(&child, "dpkg-query", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string said;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (spawned == 0)
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  return said;
}

// The package that owns the program file, by dpkg's database: of the system,
// or of the root that DPKG_ROOT names, as dpkg's own tools take it. A merged
// /usr lists a program as /bin/NAME that runs as /usr/bin/NAME: both are
// asked. Empty when none owns it.
std::string OwningPackage(const std::string& program) {
  std::string name = program;
  const char* root = getenv("DPKG_ROOT");
  size_t rootLength = root == nullptr ? 0 : std::strlen(root);
  while (rootLength != 0 && root[rootLength - 1] == '/') --rootLength;
  if (rootLength != 0) {
    if (program.compare(0, rootLength, root, rootLength) != 0 || program[rootLength] != '/') return std::string();
    name = program.substr(rootLength);
  }
  std::vector<std::string> names = {name};
  if (name.compare(0, 5, "/usr/") == 0) {
    std::string merged = name.substr(4);
    char* real = realpath((program.substr(0, rootLength) + merged).c_str(), nullptr);
    if (real != nullptr && program == real) names.push_back(merged);
    free(real);
  }
  // Each line found is "package: path", or "package:arch: path".
  std::string said = AskDpkg(names);
  for (size_t start = 0; start < said.size();) {
    size_t end = said.find('\n', start);
    if (end == std::string::npos) end = said.size();
    std::string line = said.substr(start, end - start);
    start = end + 1;
    size_t colon = line.rfind(": ");
    if (colon == std::string::npos) continue;
    std::string path = line.substr(colon + 2);
    for (const std::string& asked : names)
      if (path == asked) return line.substr(0, line.find(':'));
  }
  return std::string();
}

}  // namespace

DosError HostServices::MayRewriteProgram(const std::string& program) {
  struct stat st;
  if (stat(program.c_str(), &st) != 0) return DosErr::None;  // the open says what is wrong
  size_t slash = program.rfind('/');
  std::string dir = slash == 0 ? std::string("/") : program.substr(0, slash);
  const std::string switches = params_.size() > 1 ? params_[1] : std::string("/");
  const std::string copy = "; keep a copy of your own and CLONE that: cp " + program + " ~/.local/bin/ && " +
                           "~/.local/bin/" + program.substr(slash + 1) + " " + switches + " CLONE (man tarvex: CLONE)";
  std::string package = OwningPackage(program);
  if (!package.empty()) {
    Note("tarvex: " + program + " belongs to the package " + package +
         ", which CLONE does not rewrite (dpkg -V would flag it, and the next upgrade undo it)" + copy);
    return DosErr::AccessDenied;
  }
  if (faccessat(AT_FDCWD, program.c_str(), W_OK, AT_EACCESS) != 0 ||
      faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    Note("tarvex: CLONE replaces " + program + " whole, and this user may not write it or " + dir + copy);
    return DosErr::AccessDenied;
  }
  return DosErr::None;
}
