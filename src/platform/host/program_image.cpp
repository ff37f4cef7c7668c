#include "platform/host/program_image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/host/attributes.h"
#include "platform/host/beside.h"
#include "platform/host/catalogue.h"
#include "platform/host/errno_map.h"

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

TextRef Named(const std::string& text) { return TextRef(text.data(), static_cast<uint8_t>(std::min<size_t>(text.size(), 255))); }

}  // namespace

bool ProgramImages::IsProgram(TextRef text) const { return !program_.empty() && text.Equals(Named(program_)); }

DosError ProgramImages::MayRewrite() {
  struct stat st;
  if (stat(program_.c_str(), &st) != 0) return DosErr::None;  // the open says what is wrong
  size_t slash = program_.rfind('/');
  std::string dir = slash == 0 ? std::string("/") : program_.substr(0, slash);
  const std::string copy = Tr("11.1", "; keep a copy of your own and CLONE that: ") + std::string("cp ") + program_ +
                           " ~/.local/bin/ && " + "~/.local/bin/" + program_.substr(slash + 1) + " " + switches_ +
                           " CLONE (man tarvex: CLONE)";
  std::string package = OwningPackage(program_);
  if (!package.empty()) {
    notes_.Add("tarvex: " + program_ + Tr("11.2", " belongs to the package ") + package +
               Tr("11.3", ", which CLONE does not rewrite (dpkg -V would flag it, and the next upgrade undo it)") +
               copy);
    return DosErr::AccessDenied;
  }
  if (faccessat(AT_FDCWD, program_.c_str(), W_OK, AT_EACCESS) != 0 ||
      faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    notes_.Add("tarvex: " + std::string(Tr("11.4", "CLONE replaces ")) + program_ +
               Tr("11.5", " whole, and this user may not write it or ") + dir + copy);
    return DosErr::AccessDenied;
  }
  return DosErr::None;
}

DosError ProgramImages::OpenProgram(TextRef text, ImageFile& out) {
  // Refused here, the failure is one that CLONE reports, not one of the close.
  if (DosError error = MayRewrite()) return error;
  const size_t slash = program_.rfind('/');
  const std::string dirPath = slash == std::string::npos ? "." : slash == 0 ? "/" : program_.substr(0, slash);
  const char* leaf = program_.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  int dir = open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  int fd = dir < 0 ? -1 : openat(dir, leaf, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return Open(dir, leaf, fd, text, out);
}

DosError ProgramImages::OpenRunning(int dir, const char* leaf, int fd, TextRef name, ImageFile& out) {
  return Open(dir, leaf, fd, name, out);
}

DosError ProgramImages::Open(int dir, const char* leaf, int fd, TextRef name, ImageFile& out) {
  out.Dir.Reset(dir);
  if (HostError error = KeepIfRegular(fd, out.Stat)) return error.For(dosmap::Op::File);
  out.Fd.Reset(fd);
  // Read-only is the layer's own rule; a DOS file is at most 4 GiB - 1 long.
  if ((out.Stat.st_mode & S_IWUSR) == 0 || out.Stat.st_size > 0xFFFFFFFFLL) return DosErr::AccessDenied;
  out.Leaf = leaf;
  out.Name.assign(name.Data, name.Length);
  out.Size = static_cast<uint32_t>(out.Stat.st_size);
  return DosErr::None;
}

DosError ProgramImages::Read(ImageFile& image, void* buffer, uint16_t count, uint16_t& done) {
  // The file as it lies (nothing past its end but what writes put there),
  // then each change over it in the order it was made.
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const uint32_t from = image.Position;
  const uint32_t n = from >= image.Size ? 0 : std::min<uint32_t>(count, image.Size - from);
  const uint32_t stored = static_cast<uint32_t>(
      std::clamp<off_t>(image.Stat.st_size - static_cast<off_t>(from), 0, static_cast<off_t>(n)));
  uint32_t got = 0;
  while (got < stored) {
    ssize_t r = pread(image.Fd.Get(), bytes + got, stored - got, static_cast<off_t>(from) + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return dosmap::FromErrno(errno, dosmap::Op::Read);
    if (r == 0) break;
    got += static_cast<uint32_t>(r);
  }
  std::memset(bytes + got, 0, n - got);
  for (const ImageFile::Change& change : image.Changes) {
    uint64_t start = std::max<uint64_t>(change.At, from);
    uint64_t end = std::min<uint64_t>(change.At + change.Bytes.size(), from + n);
    if (start < end) std::memcpy(bytes + (start - from), change.Bytes.data() + (start - change.At), end - start);
  }
  image.Position = from + n;
  done = static_cast<uint16_t>(n);
  return DosErr::None;
}

DosError ProgramImages::Write(ImageFile& image, const void* buffer, uint16_t count, uint16_t& done) {
  uint64_t end = static_cast<uint64_t>(image.Position) + count;
  if (end > 0xFFFFFFFFu) return DosErr::DiskWrite;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  image.Changes.push_back({image.Position, std::vector<uint8_t>(bytes, bytes + count)});
  image.Position = static_cast<uint32_t>(end);
  image.Size = std::max(image.Size, image.Position);
  done = count;
  return DosErr::None;
}

DosError ProgramImages::Close(ImageFile& image) {
  if (image.Changes.empty() && !image.TimeSet) return DosErr::None;
  return Commit(image);
}

DosError ProgramImages::Commit(ImageFile& image) {
  // The program file is replaced whole or not at all, as a copy replaces
  // its target: the file as it lies with its changes, written beside it,
  // then given its name over it.
  console_.BeforeChange(false);
  hostattr::Source attributes;
  hostattr::Read(image.Fd.Get(), image.Stat, attributes);
  CopyBeside copy(image.Dir.Get());
  hostattr::NotKept lost;
  auto write = [&]() -> HostError {
    if (HostError error = copy.Begin(hostattr::CreationMode(attributes))) return error;
    if (HostError error = CopyData(image.Fd.Get(), copy.Fd(), image.Stat)) return error;
    for (const ImageFile::Change& change : image.Changes) {
      if (lseek(copy.Fd(), change.At, SEEK_SET) < 0) return HostError::Last();
      if (HostError error = WriteAll(copy.Fd(), change.Bytes.data(), change.Bytes.size())) return error;
    }
    if (HostError error = hostattr::Give(image.Fd.Get(), copy.Fd(), copy.Made(), attributes,
                                         hostattr::HasDefaultAcl(image.Dir.Get()), lost))
      return error;
    if (image.TimeSet) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {image.NewTime, 0}};
      if (futimens(copy.Fd(), times) != 0) return HostError::Last();
    }
    const bool onDisk = disks_.Of(copy.Made().st_dev, copy.Fd()).OnDisk;
    if (HostError error = copy.Sync(onDisk)) return error;
    if (HostError error = copy.Name(image.Leaf.c_str(), true)) return error;
    return copy.SyncName(onDisk);
  };
  if (HostError error = write()) return error.For(dosmap::Op::Write);
  notes_.SayNotKept(Named(image.Name), lost);
  return DosErr::None;
}
