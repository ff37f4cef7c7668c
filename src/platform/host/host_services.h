#pragma once
// The DOS services on Linux: DOS drives mapped onto host directories, DOS
// names and searches over a per-directory index, DOS error numbers from
// errno, a real-mode sized heap and a buffered console. This class only
// hands each service to the component whose job it is; each component keeps
// its own state, with the rule for it at the top of its header.
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/across.h"
#include "platform/host/catalogue.h"
#include "platform/host/console.h"
#include "platform/host/copies.h"
#include "platform/host/dir_index.h"
#include "platform/host/disk_kinds.h"
#include "platform/host/drive_map.h"
#include "platform/host/heap_arena.h"
#include "platform/host/lookup.h"
#include "platform/host/names.h"
#include "platform/host/notes.h"
#include "platform/host/open_files.h"
#include "platform/host/opening.h"
#include "platform/host/program_image.h"
#include "platform/host/searches.h"
#include "platform/host/seen_files.h"
#include "platform/host/transfer.h"
#include "platform/host/waiting.h"

// Everything the services take from the process, given explicitly so that a
// test can build them on temporary drives without touching its own working
// directory or environment.
struct HostConfig {
  std::vector<DriveMapping> Drives;  // none: drive C: is the working directory
  std::string WorkingDir;         // absolute
  std::string ProgramPath;        // parameter 0
  std::vector<std::string> Args;  // the command-line arguments after the program's name
  int InputFd = 0;
  int OutputFd = 1;
  int ErrorFd = 2;  // where the notes for the Linux user go
  size_t KeptDirs = IndexStore::KeptDirs;  // directory descriptors kept between calls
};

class HostServices final : public DosServices {
 public:
  explicit HostServices(const HostConfig& config);
  ~HostServices();
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  uint8_t ParamCount() override;
  void ParamStr(uint8_t index, LongText& out) override;

  DosError Write(TextRef text) override {
    // Held lines that would fill the buffer wait for their moves no longer.
    if (console_.HeldFull(text.Length) && !waiting_.Commit()) return DosErr::DiskWrite;
    return console_.Write(text);
  }
  DosError ReadAnswer(char& answer) override;
  const char* Message(Msg::Id id) override { return CatalogueMessage(id); }

  char CurrentDrive() override { return drives_.Current(); }
  void CurrentDir(uint8_t drive, PathText& out) override { drives_.CurrentDir(drive, out); }
  DosError ChangeDir(TextRef path) override { return lookup_.ChangeDir(path); }
  DosError MakeDir(TextRef path) override { return names_.MakeDir(path); }
  DosError DeleteFile(TextRef path) override { return names_.Delete(path); }
  DosError RenameFile(TextRef from, TextRef to) override { return names_.Rename(from, to); }
  DosError ReplaceFile(TextRef from, TextRef to) override { return names_.Replace(from, to); }
  DosError GetAttributes(TextRef path, uint8_t& attr) override { return names_.GetAttributes(path, attr); }
  DosError FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) override {
    return searches_.First(pattern, attr, rec);
  }
  DosError FindNext(SearchRec& rec) override;
  bool SameFile(TextRef first, TextRef second) override { return names_.SameFile(first, second); }
  bool PlacedThisRun(TextRef path) override { return names_.PlacedThisRun(path); }

  DosError OpenFile(TextRef path, FileHandle& file) override { return opening_.Open(path, TextRef(), file); }
  DosError OpenSource(TextRef path, TextRef target, FileHandle& file) override {
    return opening_.Open(path, target, file);
  }
  DosError CreateTemporary(TextRef target, FileHandle like, FileHandle& file) override {
    return copies_.Create(target, like, file);
  }
  DosError KeepTemporary(FileHandle file, TextRef target) override {
    return copies_.Keep(file, target, searches_.AnyOpen());
  }
  DosError DiscardTemporary(FileHandle file) override { return copies_.Discard(file); }
  bool StillAsOpened(TextRef path, FileHandle file) override { return names_.StillAsOpened(path, file); }
  bool FinishMoves(UnfinishedMove& failed) override { return waiting_.Finish(failed); }
  WholeCopy CopyWhole(FileHandle from, FileHandle to) override { return transfers_.Copy(from, to); }
  DosError ReadFile(FileHandle file, void* buffer, uint16_t count, uint16_t& done) override {
    return files_.Read(file, buffer, count, done);
  }
  DosError WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) override {
    return files_.Write(file, buffer, count, done);
  }
  DosError SeekFile(FileHandle file, uint32_t position) override { return files_.Seek(file, position); }
  DosError FileSize(FileHandle file, uint32_t& size) override { return files_.Size(file, size); }
  DosError CloseFile(FileHandle file) override;
  DosError GetFileTime(FileHandle file, uint32_t& stamp) override { return files_.GetTime(file, stamp); }
  DosError SetFileTime(FileHandle file, uint32_t stamp) override { return files_.SetTime(file, stamp); }

  void SetHeapReserve(uint16_t bytes) override { heap_.SetReserve(bytes); }
  uint32_t MaxAvail() override { return heap_.MaxAvail(); }
  DosError GetMem(uint16_t size, void*& block) override { return heap_.Get(size, block); }
  DosError FreeMem(void* block, uint16_t size) override { return heap_.Free(block, size); }

  [[noreturn]] void Exit(uint8_t code) override;
  [[noreturn]] void RunError(DosError code, const void* caller) override;

  // Writes what waits for standard output; false when the output failed.
  bool FlushOutput() { return console_.Flush(); }
  // What waits for standard output loses its carriage returns: GNU's
  // --help and --version are no DOS transcript.
  void EndLinesWithLineFeeds() { console_.EndLinesWithLineFeeds(); }
  // A line for the Linux user that DOS has no place for (notes.h).
  void Note(std::string line) { notes_.Add(std::move(line)); }
  // These services become the console of the process: from now on the ends
  // that the layer meets itself (SIGINT, SIGTERM, SIGHUP, memory exhausted)
  // write out what waits for standard output first.
  void OwnProcessEnds();
  void DisownProcessEnds();

 private:
  // The host tests look at how a path is taken apart.
  friend struct HostServicesProbe;

  // Members in the order they are made: each is given those before it.
  std::vector<std::string> params_;
  Notes notes_;
  DriveMap drives_;
  IndexStore index_;
  SeenFiles seen_;
  Lookup lookup_;
  Searches searches_;
  Console console_;
  DiskKinds disks_;
  WaitingCopies waiting_;
  ProgramImages images_;
  OpenFiles files_;
  OneRename rename_;
  Copies copies_;
  NameChanges names_;
  Opening opening_;
  Transfers transfers_;
  HeapArena heap_;
};

// The services of the shipped program: the drives of TARVEX_DRIVES, the
// process's working directory, arguments and standard handles, with the
// standard handles filled and the signals installed first. A malformed
// drive list ends the process here, with its line on standard error and exit
// code 125.
std::unique_ptr<HostServices> HostServicesFromEnvironment(int argc, char** argv);

// Descriptors 0 to 2 that the process was started without are opened on
// /dev/null for reading: reading them is the end of input, writing them
// fails, and no file the program opens can take their place.
void FillStandardHandles();

// GNU's --help (the usage screen and where the manual is) and --version, as
// the only argument; any other command line returns at once.
void AnswerHostOption(int argc, char** argv);
