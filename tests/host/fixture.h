#pragma once
// Temporary host trees as DOS drives, and the services on top of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/host_services.h"

namespace hosttest {

inline LongText L(const std::string& text) { return LongText(TextRef(text.data(), static_cast<uint8_t>(text.size()))); }
inline std::string S(TextRef text) { return std::string(text.Data, text.Length); }

// A directory of its own under /tmp, removed with everything in it.
class TempTree {
 public:
  TempTree() {
    char pattern[] = "/tmp/tarvex-host-XXXXXX";
    Root = mkdtemp(pattern);
  }
  ~TempTree() {
    std::error_code ignored;
    // Read-only files and immutable leftovers of a failed test must not stop the cleanup.
    std::filesystem::remove_all(Root, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string Path(const std::string& relative) const { return relative.empty() ? Root : Root + "/" + relative; }
  std::string Dir(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
    return Path(relative);
  }
  std::string File(const std::string& relative, const std::string& content, mode_t mode = 0644) const {
    std::string path = Path(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
    return path;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  bool Exists(const std::string& relative) const {
    struct stat st;
    return lstat(Path(relative).c_str(), &st) == 0;
  }

  std::string Root;
};

// A pipe whose reading end the test drains without blocking.
struct Pipe {
  int Read = -1;
  int Write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      Read = fds[0];
      Write = fds[1];
      fcntl(Read, F_SETFL, O_NONBLOCK);
    }
  }
  ~Pipe() {
    if (Read >= 0) close(Read);
    if (Write >= 0) close(Write);
  }
  std::string Drain() const {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = read(Read, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
    return all;
  }
  void Feed(const std::string& text) const { ASSERT_EQ(write(Write, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
};

// A new file made as the program makes one: written beside its name as a
// temporary, then given the name. Returns the first failure.
inline DosError NewFile(DosServices& dos, const std::string& path, const std::string& content = "") {
  FileHandle file;
  if (DosError error = dos.CreateTemporary(L(path), FileHandle{}, file)) return error;
  uint16_t done = 0;
  DosError error = dos.WriteFile(file, content.data(), static_cast<uint16_t>(content.size()), done);
  if (error != DosErr::None) {
    (void)dos.DiscardTemporary(file);  // the write's failure is the one reported
    return error;
  }
  return dos.KeepTemporary(file, L(path));
}

// Services on drives of a temporary tree; output goes to /dev/null unless a
// test gives its own descriptor.
struct Rig {
  TempTree Tree;
  std::unique_ptr<HostServices> Dos;
  int Null = open("/dev/null", O_RDWR | O_CLOEXEC);
  size_t KeptDirs = IndexStore::KeptDirs;  // set before Start

  ~Rig() {
    Dos.reset();
    close(Null);
  }

  // Drives as "C=c" relative to the tree; the working directory likewise.
  HostServices& Start(const std::vector<std::pair<char, std::string>>& drives, const std::string& cwd = "",
                      int out = -1, int in = -1, const std::vector<std::string>& args = {},
                      const std::string& program = "") {
    HostConfig config;
    for (const auto& [letter, dir] : drives) config.Drives.push_back({letter, Tree.Path(dir)});
    config.WorkingDir = Tree.Path(cwd);
    config.ProgramPath = program;
    config.Args = args;
    config.InputFd = in >= 0 ? in : Null;
    config.OutputFd = out >= 0 ? out : Null;
    config.KeptDirs = KeptDirs;
    Dos = std::make_unique<HostServices>(config);
    ActiveServices = Dos.get();
    return *Dos;
  }

  // Every name a search for `pattern` meets, in order.
  std::vector<std::string> List(const std::string& pattern, uint8_t attr = 0) {
    std::vector<std::string> names;
    SearchRec rec;
    for (DosError e = Dos->FindFirst(L(pattern), attr, rec); e == DosErr::None; e = Dos->FindNext(rec))
      names.push_back(S(rec.Name));
    return names;
  }
};

}  // namespace hosttest
