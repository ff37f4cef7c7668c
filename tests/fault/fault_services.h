#pragma once
// A decorator of the host services for the test-only build, in the manner of
// SQLite's test VFS: every operation goes to the real services unless the
// fault plan in TARVEX_FAULTS says otherwise for that call. The shipped
// program carries none of this.
//
//   PLAN  := RULE ("," RULE)*
//   RULE  := OP ["#" N] "=" VALUE
//   OP    := open | create | read | write | seek | size | close | delete |
//            rename | mkdir | getattr | findfirst | findnext | gettime |
//            settime | getmem | freemem | maxavail | readanswer
//
// "#N" picks only the N-th call of that operation (counted from 1 over the
// whole run); without it the rule holds for every call. Where both kinds name
// one call, the "#N" rule wins.
//
// VALUE is the DOS error number that the operation returns instead of being
// carried out: the host is not called, nothing changes. Two values differ:
//   maxavail=N        MaxAvail answers min(N, the real largest block);
//   write[#N]=short:K that write stores at most K bytes (K may be 0), really
//                     writes them, and reports no error.
//
// Examples: "read#2=161"  "maxavail=0"  "rename#1=3,delete=5"  "write#1=short:0"
//
// A plan that cannot be read ends the fault build at start with its line on
// standard error and exit code 125.
#include "fault_plan.h"
#include "platform/host/host_services.h"

class FaultServices final : public DosServices {
 public:
  FaultServices(HostServices& host, fault::Plan plan) : host_(host), plan_(std::move(plan)) {}

  uint8_t ParamCount() override { return host_.ParamCount(); }
  void ParamStr(uint8_t index, LongText& out) override { host_.ParamStr(index, out); }
  DosError Write(TextRef text) override { return host_.Write(text); }
  DosError ReadAnswer(char& answer) override;
  char CurrentDrive() override { return host_.CurrentDrive(); }
  void CurrentDir(uint8_t drive, PathText& out) override { host_.CurrentDir(drive, out); }
  DosError ChangeDir(TextRef path) override { return host_.ChangeDir(path); }
  DosError MakeDir(TextRef path) override;
  DosError DeleteFile(TextRef path) override;
  DosError RenameFile(TextRef from, TextRef to) override;
  DosError GetAttributes(TextRef path, uint8_t& attr) override;
  DosError FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) override;
  DosError FindNext(SearchRec& rec) override;
  bool SameFile(TextRef first, TextRef second) override { return host_.SameFile(first, second); }
  bool PlacedThisRun(TextRef path) override { return host_.PlacedThisRun(path); }
  DosError OpenFile(TextRef path, FileHandle& file) override;
  DosError CreateFile(TextRef path, FileHandle& file) override;
  DosError ReadFile(FileHandle file, void* buffer, uint16_t count, uint16_t& done) override;
  DosError WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) override;
  DosError SeekFile(FileHandle file, uint32_t position) override;
  DosError FileSize(FileHandle file, uint32_t& size) override;
  DosError CloseFile(FileHandle file) override;
  DosError GetFileTime(FileHandle file, uint32_t& stamp) override;
  DosError SetFileTime(FileHandle file, uint32_t stamp) override;
  void SetHeapReserve(uint16_t bytes) override { host_.SetHeapReserve(bytes); }
  uint32_t MaxAvail() override;
  DosError GetMem(uint16_t size, void*& block) override;
  DosError FreeMem(void* block, uint16_t size) override;
  [[noreturn]] void Exit(uint8_t code) override { host_.Exit(code); }
  [[noreturn]] void RunError(DosError code, const void* caller) override { host_.RunError(code, caller); }

 private:
  HostServices& host_;
  fault::Plan plan_;
};
