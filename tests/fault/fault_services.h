#pragma once
// A decorator of the host services for the test-only build, in the manner of
// SQLite's test VFS: every operation goes to the real services unless the
// fault plan in TARVEX_FAULTS says otherwise for that call. The shipped
// program carries none of this.
//
//   PLAN  := RULE ("," RULE)*
//   RULE  := OP ["#" N] "=" VALUE
//   OP    := a name of TARVEX_FAULT_OPS (fault_plan.h): open, read, write,
//            rename, keeptemp ...
//
// "#N" picks only the N-th call of that operation (counted from 1 over the
// whole run); without it the rule holds for every call. Where both kinds name
// one call, the "#N" rule wins.
//
// VALUE is the DOS error number that the operation returns instead of being
// carried out: the host is not called, nothing changes. Two values differ:
//   maxavail=N        MaxAvail answers min(N, the real largest block);
//   write[#N]=short:K that write stores at most K bytes (K may be 0), really
//                     writes them, and reports no error;
//   stillopened=N     (any N) the source reads as changed since its opening;
//   copywhole=N       the copy handed whole to the platform fails reading
//                     its source (5) or writing the copy (6), or the
//                     platform declines it (any other N). A plan that names
//                     reads or writes has every copy declined, so that
//                     they meet the program's own reads and writes.
// A failed keeptemp discards the temporary, as the real one does on failure.
//
// Examples: "read#2=161"  "maxavail=0"  "rename#1=3,delete=5"  "write#1=short:0"
//
// A plan that cannot be read ends the fault build at start with its line on
// standard error and exit code 125.
//
// The census: with TARVEX_CENSUS naming a file, the calls of each operation
// that a plan can name are written there as the process ends ("read 25" a
// line), so that a plan can reach every call of a run, and no further.
#include "fault_plan.h"
#include "forwarding_services.h"

class FaultServices final : public ForwardingServices {
 public:
  FaultServices(DosServices& host, fault::Plan plan) : ForwardingServices(host), plan_(std::move(plan)) {}

  DosError ReadAnswer(char& answer) override;
  DosError MakeDir(TextRef path) override;
  DosError DeleteFile(TextRef path) override;
  DosError RenameFile(TextRef from, TextRef to) override;
  DosError ReplaceFile(TextRef from, TextRef to) override;
  DosError GetAttributes(TextRef path, uint8_t& attr) override;
  DosError FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) override;
  DosError FindNext(SearchRec& rec) override;
  DosError OpenFile(TextRef path, FileHandle& file) override;
  DosError OpenSource(TextRef path, TextRef target, FileHandle& file) override;
  DosError CreateTemporary(TextRef target, FileHandle like, FileHandle& file) override;
  DosError KeepTemporary(FileHandle file, TextRef target) override;
  DosError DiscardTemporary(FileHandle file) override;
  bool StillAsOpened(TextRef path, FileHandle file) override;
  WholeCopy CopyWhole(FileHandle from, FileHandle to) override;
  DosError ReadFile(FileHandle file, void* buffer, uint16_t count, uint16_t& done) override;
  DosError WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) override;
  DosError SeekFile(FileHandle file, uint32_t position) override;
  DosError FileSize(FileHandle file, uint32_t& size) override;
  DosError CloseFile(FileHandle file) override;
  DosError GetFileTime(FileHandle file, uint32_t& stamp) override;
  DosError SetFileTime(FileHandle file, uint32_t stamp) override;
  uint32_t MaxAvail() override;
  DosError GetMem(uint16_t size, void*& block) override;
  DosError FreeMem(void* block, uint16_t size) override;
  [[noreturn]] void Exit(uint8_t code) override;
  [[noreturn]] void RunError(DosError code, const void* caller) override;

 private:
  void WriteCensus() const;

  fault::Plan plan_;
};
