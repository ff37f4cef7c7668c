#include "fault_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using fault::Op;

namespace {
DosError Injected(const fault::Verdict& v) { return static_cast<DosError>(v.Value); }
}  // namespace

DosError FaultServices::ReadAnswer(char& answer) {
  fault::Verdict v = plan_.Next(Op::ReadAnswer);
  if (!v.Hit) return Inner().ReadAnswer(answer);
  answer = 26;
  return Injected(v);
}

DosError FaultServices::MakeDir(TextRef path) {
  fault::Verdict v = plan_.Next(Op::MakeDir);
  return v.Hit ? Injected(v) : Inner().MakeDir(path);
}

DosError FaultServices::DeleteFile(TextRef path) {
  fault::Verdict v = plan_.Next(Op::Delete);
  return v.Hit ? Injected(v) : Inner().DeleteFile(path);
}

DosError FaultServices::RenameFile(TextRef from, TextRef to) {
  fault::Verdict v = plan_.Next(Op::Rename);
  return v.Hit ? Injected(v) : Inner().RenameFile(from, to);
}

DosError FaultServices::ReplaceFile(TextRef from, TextRef to) {
  fault::Verdict v = plan_.Next(Op::Replace);
  return v.Hit ? Injected(v) : Inner().ReplaceFile(from, to);
}

DosError FaultServices::GetAttributes(TextRef path, uint8_t& attr) {
  fault::Verdict v = plan_.Next(Op::GetAttr);
  return v.Hit ? Injected(v) : Inner().GetAttributes(path, attr);
}

DosError FaultServices::FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) {
  fault::Verdict v = plan_.Next(Op::FindFirst);
  if (!v.Hit) return Inner().FindFirst(pattern, attr, rec);
  return Injected(v);
}

DosError FaultServices::FindNext(SearchRec& rec) {
  fault::Verdict v = plan_.Next(Op::FindNext);
  if (!v.Hit) return Inner().FindNext(rec);
  return Injected(v);
}

DosError FaultServices::OpenFile(TextRef path, FileHandle& file) {
  fault::Verdict v = plan_.Next(Op::Open);
  return v.Hit ? Injected(v) : Inner().OpenFile(path, file);
}

// An open for a move is an open to the plan.
DosError FaultServices::OpenSource(TextRef path, TextRef target, FileHandle& file) {
  fault::Verdict v = plan_.Next(Op::Open);
  return v.Hit ? Injected(v) : Inner().OpenSource(path, target, file);
}

DosError FaultServices::CreateTemporary(TextRef target, FileHandle like, FileHandle& file) {
  fault::Verdict v = plan_.Next(Op::CreateTemp);
  return v.Hit ? Injected(v) : Inner().CreateTemporary(target, like, file);
}

DosError FaultServices::KeepTemporary(FileHandle file, TextRef target) {
  fault::Verdict v = plan_.Next(Op::KeepTemp);
  if (!v.Hit) return Inner().KeepTemporary(file, target);
  // As the real one on failure: the temporary goes, and the injected
  // failure is the one reported.
  (void)Inner().DiscardTemporary(file);
  return Injected(v);
}

DosError FaultServices::DiscardTemporary(FileHandle file) {
  fault::Verdict v = plan_.Next(Op::DiscardTemp);
  return v.Hit ? Injected(v) : Inner().DiscardTemporary(file);
}

bool FaultServices::StillAsOpened(TextRef path, FileHandle file) {
  fault::Verdict v = plan_.Next(Op::StillOpened);
  return !v.Hit && Inner().StillAsOpened(path, file);
}

WholeCopy FaultServices::CopyWhole(FileHandle from, FileHandle to) {
  fault::Verdict v = plan_.Next(Op::CopyWhole);
  if (v.Hit) return v.Value == 5 ? WholeCopy::ReadFailed : v.Value == 6 ? WholeCopy::WriteFailed : WholeCopy::NotHandled;
  if (plan_.Names(Op::Read) || plan_.Names(Op::Write)) return WholeCopy::NotHandled;
  return Inner().CopyWhole(from, to);
}

DosError FaultServices::ReadFile(FileHandle file, void* buffer, uint16_t count, uint16_t& done) {
  fault::Verdict v = plan_.Next(Op::Read);
  if (!v.Hit) return Inner().ReadFile(file, buffer, count, done);
  done = 0;
  return Injected(v);
}

DosError FaultServices::WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) {
  fault::Verdict v = plan_.Next(Op::Write);
  if (!v.Hit) return Inner().WriteFile(file, buffer, count, done);
  if (!v.Short) {
    done = 0;
    return Injected(v);
  }
  // A short store: the bytes that "fit" are really written, the rest not,
  // and the write reports no error, as on a disk that has just filled up.
  uint16_t allowed = v.Value < count ? static_cast<uint16_t>(v.Value) : count;
  return Inner().WriteFile(file, buffer, allowed, done);
}

DosError FaultServices::SeekFile(FileHandle file, uint32_t position) {
  fault::Verdict v = plan_.Next(Op::Seek);
  return v.Hit ? Injected(v) : Inner().SeekFile(file, position);
}

DosError FaultServices::FileSize(FileHandle file, uint32_t& size) {
  fault::Verdict v = plan_.Next(Op::Size);
  if (!v.Hit) return Inner().FileSize(file, size);
  size = 0;
  return Injected(v);
}

DosError FaultServices::CloseFile(FileHandle file) {
  fault::Verdict v = plan_.Next(Op::Close);
  return v.Hit ? Injected(v) : Inner().CloseFile(file);
}

DosError FaultServices::GetFileTime(FileHandle file, uint32_t& stamp) {
  fault::Verdict v = plan_.Next(Op::GetTime);
  if (!v.Hit) return Inner().GetFileTime(file, stamp);
  return Injected(v);
}

DosError FaultServices::SetFileTime(FileHandle file, uint32_t stamp) {
  fault::Verdict v = plan_.Next(Op::SetTime);
  if (!v.Hit) return Inner().SetFileTime(file, stamp);
  return Injected(v);
}

uint32_t FaultServices::MaxAvail() {
  fault::Verdict v = plan_.Next(Op::MaxAvail);
  uint32_t real = Inner().MaxAvail();
  return v.Hit && v.Value < real ? v.Value : real;
}

DosError FaultServices::GetMem(uint16_t size, void*& block) {
  fault::Verdict v = plan_.Next(Op::GetMem);
  if (!v.Hit) return Inner().GetMem(size, block);
  block = nullptr;
  return Injected(v);
}

DosError FaultServices::FreeMem(void* block, uint16_t size) {
  fault::Verdict v = plan_.Next(Op::FreeMem);
  return v.Hit ? Injected(v) : Inner().FreeMem(block, size);
}

void FaultServices::Exit(uint8_t code) {
  WriteCensus();
  ForwardingServices::Exit(code);
}

void FaultServices::RunError(DosError code, const void* caller) {
  WriteCensus();
  ForwardingServices::RunError(code, caller);
}

void FaultServices::WriteCensus() const {
  const char* path = getenv("TARVEX_CENSUS");
  if (path == nullptr || *path == '\0') return;
  std::string text;
  for (size_t i = 0; i < static_cast<size_t>(Op::Count); ++i)
    text += std::string(fault::OpNames[i]) + " " + std::to_string(plan_.Calls(static_cast<Op>(i))) + "\n";
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}
