// The census build: the shipped program with a decorator that counts the
// calls of each operation a fault plan can name, and writes the counts to
// the file named by TARVEX_CENSUS as the process ends ("read 25" a line).
// The every-call fault loop reads them to know how far "op#N" reaches: the
// N-th call of every operation is failed once, and no further.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fault/fault_plan.h"
#include "platform/dos_services.h"
#include "platform/host/host_services.h"

namespace {

using fault::Op;

class CensusServices final : public DosServices {
 public:
  explicit CensusServices(HostServices& host) : host_(host) {}

  uint8_t ParamCount() override { return host_.ParamCount(); }
  void ParamStr(uint8_t index, LongText& out) override { host_.ParamStr(index, out); }
  DosError Write(TextRef text) override { return host_.Write(text); }
  DosError ReadAnswer(char& answer) override { return Count(Op::ReadAnswer), host_.ReadAnswer(answer); }
  char CurrentDrive() override { return host_.CurrentDrive(); }
  void CurrentDir(uint8_t drive, PathText& out) override { host_.CurrentDir(drive, out); }
  DosError ChangeDir(TextRef path) override { return host_.ChangeDir(path); }
  DosError MakeDir(TextRef path) override { return Count(Op::MakeDir), host_.MakeDir(path); }
  DosError DeleteFile(TextRef path) override { return Count(Op::Delete), host_.DeleteFile(path); }
  DosError RenameFile(TextRef from, TextRef to) override { return Count(Op::Rename), host_.RenameFile(from, to); }
  DosError GetAttributes(TextRef path, uint8_t& attr) override {
    return Count(Op::GetAttr), host_.GetAttributes(path, attr);
  }
  DosError FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) override {
    return Count(Op::FindFirst), host_.FindFirst(pattern, attr, rec);
  }
  DosError FindNext(SearchRec& rec) override { return Count(Op::FindNext), host_.FindNext(rec); }
  bool SameFile(TextRef first, TextRef second) override { return host_.SameFile(first, second); }
  bool PlacedThisRun(TextRef path) override { return host_.PlacedThisRun(path); }
  DosError OpenFile(TextRef path, FileHandle& file) override { return Count(Op::Open), host_.OpenFile(path, file); }
  DosError CreateFile(TextRef path, FileHandle& file) override {
    return Count(Op::Create), host_.CreateFile(path, file);
  }
  DosError ReadFile(FileHandle file, void* buffer, uint16_t count, uint16_t& done) override {
    return Count(Op::Read), host_.ReadFile(file, buffer, count, done);
  }
  DosError WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) override {
    return Count(Op::Write), host_.WriteFile(file, buffer, count, done);
  }
  DosError SeekFile(FileHandle file, uint32_t position) override {
    return Count(Op::Seek), host_.SeekFile(file, position);
  }
  DosError FileSize(FileHandle file, uint32_t& size) override { return Count(Op::Size), host_.FileSize(file, size); }
  DosError CloseFile(FileHandle file) override { return Count(Op::Close), host_.CloseFile(file); }
  DosError GetFileTime(FileHandle file, uint32_t& stamp) override {
    return Count(Op::GetTime), host_.GetFileTime(file, stamp);
  }
  DosError SetFileTime(FileHandle file, uint32_t stamp) override {
    return Count(Op::SetTime), host_.SetFileTime(file, stamp);
  }
  void SetHeapReserve(uint16_t bytes) override { host_.SetHeapReserve(bytes); }
  uint32_t MaxAvail() override { return Count(Op::MaxAvail), host_.MaxAvail(); }
  DosError GetMem(uint16_t size, void*& block) override { return Count(Op::GetMem), host_.GetMem(size, block); }
  DosError FreeMem(void* block, uint16_t size) override { return Count(Op::FreeMem), host_.FreeMem(block, size); }
  [[noreturn]] void Exit(uint8_t code) override {
    Report();
    host_.Exit(code);
  }
  [[noreturn]] void RunError(DosError code, const void* caller) override {
    Report();
    host_.RunError(code, caller);
  }

 private:
  void Count(Op op) { ++calls_[static_cast<size_t>(op)]; }

  void Report() const {
    const char* path = getenv("TARVEX_CENSUS");
    if (path == nullptr || *path == '\0') return;
    std::string text;
    for (size_t i = 0; i < static_cast<size_t>(Op::Count); ++i)
      text += std::string(fault::OpNames[i]) + " " + std::to_string(calls_[i]) + "\n";
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
  }

  HostServices& host_;
  uint32_t calls_[static_cast<size_t>(Op::Count)] = {};
};

}  // namespace

int main(int argc, char** argv) {
  InstallHostSignals();
  std::unique_ptr<HostServices> services = HostServicesFromEnvironment(argc, argv);
  static CensusServices census(*services);
  ActiveServices = &census;
  TarvexMain();
}
