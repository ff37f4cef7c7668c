#pragma once
// The services of the tests' decorators: every operation handed on to other
// services as it is. A decorator derives from it and overrides only what it
// changes; a new operation of DosServices is handed on here, once.
#include "platform/dos_services.h"

class ForwardingServices : public DosServices {
 public:
  explicit ForwardingServices(DosServices& inner) : inner_(inner) {}

  uint8_t ParamCount() override { return inner_.ParamCount(); }
  void ParamStr(uint8_t index, LongText& out) override { inner_.ParamStr(index, out); }
  DosError Write(TextRef text) override { return inner_.Write(text); }
  DosError ReadAnswer(char& answer) override { return inner_.ReadAnswer(answer); }
  const char* Message(Msg::Id id) override { return inner_.Message(id); }
  char CurrentDrive() override { return inner_.CurrentDrive(); }
  void CurrentDir(uint8_t drive, PathText& out) override { inner_.CurrentDir(drive, out); }
  DosError ChangeDir(TextRef path) override { return inner_.ChangeDir(path); }
  DosError MakeDir(TextRef path) override { return inner_.MakeDir(path); }
  DosError DeleteFile(TextRef path) override { return inner_.DeleteFile(path); }
  DosError RenameFile(TextRef from, TextRef to) override { return inner_.RenameFile(from, to); }
  DosError ReplaceFile(TextRef from, TextRef to) override { return inner_.ReplaceFile(from, to); }
  DosError GetAttributes(TextRef path, uint8_t& attr) override { return inner_.GetAttributes(path, attr); }
  DosError FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) override {
    return inner_.FindFirst(pattern, attr, rec);
  }
  DosError FindNext(SearchRec& rec) override { return inner_.FindNext(rec); }
  bool SameFile(TextRef first, TextRef second) override { return inner_.SameFile(first, second); }
  bool PlacedThisRun(TextRef path) override { return inner_.PlacedThisRun(path); }
  DosError OpenFile(TextRef path, FileHandle& file) override { return inner_.OpenFile(path, file); }
  DosError OpenSource(TextRef path, TextRef target, FileHandle& file) override {
    return inner_.OpenSource(path, target, file);
  }
  DosError CreateTemporary(TextRef target, FileHandle like, FileHandle& file) override {
    return inner_.CreateTemporary(target, like, file);
  }
  DosError KeepTemporary(FileHandle file, TextRef target) override { return inner_.KeepTemporary(file, target); }
  DosError DiscardTemporary(FileHandle file) override { return inner_.DiscardTemporary(file); }
  bool StillAsOpened(TextRef path, FileHandle file) override { return inner_.StillAsOpened(path, file); }
  bool FinishMoves(UnfinishedMove& failed) override { return inner_.FinishMoves(failed); }
  WholeCopy CopyWhole(FileHandle from, FileHandle to) override { return inner_.CopyWhole(from, to); }
  DosError ReadFile(FileHandle file, void* buffer, uint16_t count, uint16_t& done) override {
    return inner_.ReadFile(file, buffer, count, done);
  }
  DosError WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) override {
    return inner_.WriteFile(file, buffer, count, done);
  }
  DosError SeekFile(FileHandle file, uint32_t position) override { return inner_.SeekFile(file, position); }
  DosError FileSize(FileHandle file, uint32_t& size) override { return inner_.FileSize(file, size); }
  DosError CloseFile(FileHandle file) override { return inner_.CloseFile(file); }
  DosError GetFileTime(FileHandle file, uint32_t& stamp) override { return inner_.GetFileTime(file, stamp); }
  DosError SetFileTime(FileHandle file, uint32_t stamp) override { return inner_.SetFileTime(file, stamp); }
  void SetHeapReserve(uint16_t bytes) override { inner_.SetHeapReserve(bytes); }
  uint32_t MaxAvail() override { return inner_.MaxAvail(); }
  DosError GetMem(uint16_t size, void*& block) override { return inner_.GetMem(size, block); }
  DosError FreeMem(void* block, uint16_t size) override { return inner_.FreeMem(block, size); }
  // A call through the base does not carry [[noreturn]] over to the compiler.
  [[noreturn]] void Exit(uint8_t code) override {
    inner_.Exit(code);
    __builtin_unreachable();
  }
  [[noreturn]] void RunError(DosError code, const void* caller) override {
    inner_.RunError(code, caller);
    __builtin_unreachable();
  }

 protected:
  ~ForwardingServices() = default;
  DosServices& Inner() { return inner_; }

 private:
  DosServices& inner_;
};
