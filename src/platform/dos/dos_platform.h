#pragma once
// The services of a real MS-DOS, on int 21h. The object holds no data of its
// own (each file of the DOS layer keeps the state of its job), so it is
// constant-initialised: the program has no global constructors to run.
#include "platform/dos_services.h"

class DosPlatform final : public DosServices {
 public:
  constexpr DosPlatform() = default;

  // Reads the command tail and the program's path, before the entry runs.
  void Start();

  uint8_t ParamCount() override;
  void ParamStr(uint8_t index, LongText& out) override;
  DosError Write(TextRef text) override;
  DosError ReadAnswer(char& answer) override;
  const char* Message(Msg::Id id) override;
  char CurrentDrive() override;
  void CurrentDir(uint8_t drive, PathText& out) override;
  DosError ChangeDir(TextRef path) override;
  DosError MakeDir(TextRef path) override;
  DosError DeleteFile(TextRef path) override;
  DosError RenameFile(TextRef from, TextRef to) override;
  DosError ReplaceFile(TextRef from, TextRef to) override;
  DosError GetAttributes(TextRef path, uint8_t& attr) override;
  DosError FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) override;
  DosError FindNext(SearchRec& rec) override;
  bool SameFile(TextRef first, TextRef second) override;
  bool PlacedThisRun(TextRef path) override;
  DosError OpenFile(TextRef path, FileHandle& file) override;
  // A copy on DOS is always a copy.
  DosError OpenSource(TextRef path, TextRef, FileHandle& file) override { return OpenFile(path, file); }
  DosError CreateTemporary(TextRef target, FileHandle like, FileHandle& file) override;
  DosError KeepTemporary(FileHandle file, TextRef target) override;
  DosError DiscardTemporary(FileHandle file) override;
  bool StillAsOpened(TextRef path, FileHandle file) override;
  // DOS copies only through the program's buffers.
  WholeCopy CopyWhole(FileHandle, FileHandle) override { return WholeCopy::NotHandled; }
  // Each copy is committed as it takes its name: nothing waits.
  bool FinishMoves(UnfinishedMove&) override { return false; }
  DosError ReadFile(FileHandle file, void* buffer, uint16_t count, uint16_t& done) override;
  DosError WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) override;
  DosError SeekFile(FileHandle file, uint32_t position) override;
  DosError FileSize(FileHandle file, uint32_t& size) override;
  DosError CloseFile(FileHandle file) override;
  DosError GetFileTime(FileHandle file, uint32_t& stamp) override;
  DosError SetFileTime(FileHandle file, uint32_t stamp) override;
  void SetHeapReserve(uint16_t bytes) override;
  uint32_t MaxAvail() override;
  DosError GetMem(uint16_t size, void*& block) override;
  DosError FreeMem(void* block, uint16_t size) override;
  [[noreturn]] void Exit(uint8_t code) override;
  [[noreturn]] void RunError(DosError code, const void* caller) override;
};

extern constinit DosPlatform TheDosPlatform;

#if defined(TARVEX_DOS)
// The core's way to the services: calls of a final class's own object, which
// the compiler makes directly, with no table between. (The host's tests of
// this layer reach it through the services' own Dos().)
inline DosPlatform& Dos() { return TheDosPlatform; }
#endif
