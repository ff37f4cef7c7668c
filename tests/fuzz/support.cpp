#include "support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clone/defaults.h"
#include "run/run_state.h"

namespace fuzz {

namespace {

std::string root;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveRoot() {
  if (!root.empty()) nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void Make(const std::string& rel, const char* contents = nullptr) {
  std::string path = root + "/" + rel;
  if (contents == nullptr) {
    for (size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || (path[i] == '/' && i != 0)) mkdir(path.substr(0, i).c_str(), 0755);
    }
    return;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    ssize_t ignored = write(fd, contents, strlen(contents));
    (void)ignored;
    close(fd);
  }
}

}  // namespace

void Fail(const std::string& what, const uint8_t* data, size_t size) {
  std::fprintf(stderr, "\nINVARIANT BROKEN: %s\ninput (%zu bytes):", what.c_str(), size);
  for (size_t i = 0; i < size && i < 400; ++i) std::fprintf(stderr, " %02x", data[i]);
  std::fprintf(stderr, "\n");
  std::abort();
}

ExactText::ExactText(const uint8_t* data, size_t size) {
  length_ = static_cast<uint8_t>(size > 255 ? 255 : size);
  chars_ = static_cast<char*>(std::malloc(length_ == 0 ? 1 : length_));
  if (length_ != 0) std::memcpy(chars_, data, length_);
}

ExactText::~ExactText() { std::free(chars_); }

std::vector<std::string> Split(const uint8_t* data, size_t size, size_t most) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && pieces.size() < most)
      pieces.emplace_back();
    else
      pieces.back().push_back(static_cast<char>(data[i]));
  }
  return pieces;
}

namespace {

HostServices* PreparedDrives() {
  // libFuzzer may end the process without running atexit handlers: the
  // drives go under TMPDIR, which run-fuzzers removes as a whole.
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarvex-fuzz-XXXXXX";
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  root = made;
  std::atexit(RemoveRoot);
  Make("outside");
  Make("outside/KEEP.TXT", "outside the drives\r\n");
  Make("c/WORK/DATA");
  Make("c/WORK/REPORT.TXT", "report\r\n");
  Make("c/DOCS");
  Make("c/DOCS/A.TXT", "a\r\n");
  Make("c/DOCS/B.TXT", "b\r\n");
  Make("c/A/B/C/D/E/F/G/H");
  Make("c/\xe9T\xe9");
  Make("c/\xe9T\xe9/X.DAT", "x\r\n");
  Make("d/BACKUP");
  Make("d/BACKUP/OLD.TXT", "old\r\n");
  Make("d/A.TXT", "d a\r\n");
  if (symlink((root + "/outside").c_str(), (root + "/c/OUTLINK").c_str()) != 0) std::abort();

  HostConfig config;
  config.Drives = {{'C', root + "/c"}, {'D', root + "/d"}, {'E', root + "/not-ready"}};
  config.WorkingDir = root + "/c";
  config.ProgramPath = root + "/bin/tarvex";
  config.InputFd = open("/dev/null", O_RDONLY);
  config.OutputFd = open("/dev/null", O_WRONLY);
  return new HostServices(config);
}

}  // namespace

Services& Services::Get() {
  static Services* services = new Services(PreparedDrives());
  return *services;
}

Services::Services(HostServices* host) : ForwardingServices(*host), host_(host) {
  LongText program;
  host_->ParamStr(0, program);
  params_.emplace_back(program.Chars, program.Length);
  ActiveServices = this;
}

// Every directory that a start names is on the prepared drives: a change
// that fails is a broken fixture, not a finding.
void Services::Enter(TextRef path) {
  if (host_->ChangeDir(path) != DosErr::None) std::abort();
}

void Services::Reset() {
  Enter("D:\\");
  Enter("C:\\");
  output_.clear();
  changes_ = 0;
  Last = Ending();
}

void Services::Start(uint8_t which) {
  Reset();
  switch (which % 5) {
    case 1: Enter("C:\\WORK\\DATA"); break;
    case 2: Enter("D:\\BACKUP"); break;
    case 3: Enter("C:\\A\\B\\C\\D\\E\\F\\G\\H"); break;
    case 4: Enter("E:"); break;
    default: break;
  }
}

void Services::SetCommandLine(const std::string& tail) {
  // As DOS splits its command tail: runs of characters above the blank.
  params_.resize(1);
  for (size_t i = 0; i < tail.size();) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 32) ++i;
    size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 32) ++i;
    if (i > start) params_.push_back(tail.substr(start, i - start));
  }
  ownParams_ = true;
}

void Services::SetInput(const std::string& input) {
  input_ = input;
  inputAt_ = 0;
}

uint8_t Services::ParamCount() {
  if (!ownParams_) return host_->ParamCount();
  return static_cast<uint8_t>(params_.size() - 1 > 255 ? 255 : params_.size() - 1);
}

void Services::ParamStr(uint8_t index, LongText& out) {
  if (!ownParams_) return host_->ParamStr(index, out);
  out.Clear();
  if (index >= params_.size()) return;
  const std::string& p = params_[index];
  out.Set(TextRef(p.data(), static_cast<uint8_t>(p.size() > 255 ? 255 : p.size())));
}

DosError Services::Write(TextRef text) {
  output_.append(text.Data, text.Length);
  return DosErr::None;
}

DosError Services::ReadAnswer(char& answer) {
  if (inputAt_ >= input_.size()) {
    answer = 26;
    return DosErr::None;
  }
  char c = input_[inputAt_++];
  answer = c == '\n' ? 13 : c;
  if (c != '\n') {
    while (inputAt_ < input_.size() && input_[inputAt_++] != '\n') {
    }
  }
  return DosErr::None;
}

DosError Services::Refused() {
  ++changes_;
  return DosErr::WriteProtected;
}

DosError Services::MakeDir(TextRef path) { return readOnly_ ? Refused() : host_->MakeDir(path); }
DosError Services::DeleteFile(TextRef path) { return readOnly_ ? Refused() : host_->DeleteFile(path); }
DosError Services::RenameFile(TextRef from, TextRef to) {
  return readOnly_ ? Refused() : host_->RenameFile(from, to);
}
// Opening is for reading and writing: refused as well, so that no handle
// outlives an input.
DosError Services::OpenFile(TextRef path, FileHandle& file) {
  return readOnly_ ? Refused() : host_->OpenFile(path, file);
}

DosError Services::OpenSource(TextRef path, TextRef target, FileHandle& file) {
  return readOnly_ ? Refused() : host_->OpenSource(path, target, file);
}
DosError Services::ReplaceFile(TextRef from, TextRef to) {
  return readOnly_ ? Refused() : host_->ReplaceFile(from, to);
}
DosError Services::CreateTemporary(TextRef target, FileHandle like, FileHandle& file) {
  return readOnly_ ? Refused() : host_->CreateTemporary(target, like, file);
}
DosError Services::KeepTemporary(FileHandle file, TextRef target) {
  return readOnly_ ? Refused() : host_->KeepTemporary(file, target);
}
DosError Services::WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) {
  if (readOnly_) {
    done = 0;
    return Refused();
  }
  return host_->WriteFile(file, buffer, count, done);
}

void Services::Exit(uint8_t code) {
  Last = {true, false, code};
  longjmp(Jump, 1);
}

void Services::RunError(DosError code, const void*) {
  Last = {true, true, code};
  longjmp(Jump, 1);
}

void FreshRun() {
  Run = RunState();
  DefaultSwitches.NoQuery = 0;
  DefaultSwitches.Rename = 0;
  DefaultSwitches.MakeNewDir = 0;
  DefaultSwitches.Spare = 0;
}

}  // namespace fuzz
