#pragma once
// The one door from the program to the system. Everything the program needs
// from DOS is an operation here; the host build serves them on Linux
// (platform/host), the DOS build on int 21h (platform/dos). Operations whose
// failure the caller must see return a DOS error number (0 = success) and
// never end the program; the caller decides whether a failure is its own
// business or a run-time error (see Check in platform/check.h).
#include <cstdint>

#include "base/bounded_text.h"
#include "base/messages.h"
#include "base/status.h"

// File attribute bits as DOS reports them.
namespace DosAttr {
constexpr uint8_t ReadOnly = 0x01;
constexpr uint8_t Hidden = 0x02;
constexpr uint8_t System = 0x04;
constexpr uint8_t VolumeLabel = 0x08;
constexpr uint8_t Directory = 0x10;
constexpr uint8_t Archive = 0x20;
}  // namespace DosAttr

struct FileHandle {
  uint16_t Value = 0xFFFF;
};

// A move that a platform finished only after its file's line was ended,
// and that did not happen after all (DosServices::FinishMoves).
struct UnfinishedMove {
  PathText Name;  // the copy's target, or the source that could not go
  StatusCode Code = Status::Done;  // WriteFailed or CannotDelete
  uint32_t Undone = 0;  // moves already counted that did not happen
};

// What became of a copy handed whole to the platform (CopyWhole).
enum class WholeCopy : uint8_t {
  NotHandled,   // the platform has no better way here: nothing was done
  Done,         // every byte of the source is in the copy
  ReadFailed,   // the source could not be read
  WriteFailed,  // the copy could not be written (a full disk among others)
};

// The state of one directory search, carried from find first to find next.
// Name is the found entry's DOS name; Private belongs to the platform (the
// DOS build keeps its disk transfer area there).
struct SearchRec {
  BoundedText<12> Name;
  alignas(4) uint8_t Private[44] = {};
};

class DosServices {
 public:
  // Command line. Parameter 0 is the full path of the program's own file;
  // parameters 1.. are the runs of characters above code 32 of the command tail.
  virtual uint8_t ParamCount() = 0;
  virtual void ParamStr(uint8_t index, LongText& out) = 0;

  // Console. Write leaves the line open; the caller writes "\r\n" itself.
  // ReadAnswer reads one character (13 for an empty line, 26 at the end of
  // the input) and discards the rest of that input line.
  virtual DosError Write(TextRef text) = 0;
  virtual DosError ReadAnswer(char& answer) = 0;

  // The user's language: the text of message `id` (base/messages.h) in the
  // catalogue that the platform read at start, once the platform has found
  // that it fits its set's place and holds no control character; the
  // English (EnglishText) where the catalogue has no such line, or where no
  // catalogue was read. A counted text, its length in its first byte.
  virtual const char* Message(Msg::Id id) = 0;

  // Drives and directories. Drive numbers: 0 = default, 1 = A:, 2 = B: ...
  // CurrentDir gives "X:\" and the directory without a closing "\", or "X:\"
  // alone for a drive that does not exist; it never fails.
  virtual char CurrentDrive() = 0;
  virtual void CurrentDir(uint8_t drive, PathText& out) = 0;
  // An empty text does nothing. "X:" first selects drive X (15 when it does
  // not exist) and stops there when nothing follows; anything after the
  // colon then goes to the change of directory proper.
  virtual DosError ChangeDir(TextRef path) = 0;
  virtual DosError MakeDir(TextRef path) = 0;
  virtual DosError DeleteFile(TextRef path) = 0;
  // Fails with 5 when the new name exists (any case), 17 across drives; it
  // never replaces a file.
  virtual DosError RenameFile(TextRef from, TextRef to) = 0;
  // Puts `from` in the place of the existing file `to`, on one drive, once
  // the user has allowed it: the old file is gone only when `from` stands in
  // its place, and a failure leaves both as they were. 5 when `to` cannot go
  // (it is read-only), as its deletion would fail.
  virtual DosError ReplaceFile(TextRef from, TextRef to) = 0;
  virtual DosError GetAttributes(TextRef path, uint8_t& attr) = 0;
  // Attribute 0 asks for normal files only.
  virtual DosError FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) = 0;
  virtual DosError FindNext(SearchRec& rec) = 0;
  // True when both paths name one and the same existing file, whatever the
  // spelling (two drives on one directory, links, aliases).
  virtual bool SameFile(TextRef first, TextRef second) = 0;
  // True when the named file is one that this process itself created or
  // renamed into place: a run must never replace a file it has just moved
  // there, so a false false is never allowed. The answer is exact but for
  // one case: on DOS, once a placed name could not be recorded exactly (DOS
  // gave no memory for the record, or the name had no true name or entry
  // form), a name that shares its filter bits with a placed one reads as
  // placed too, which refuses a replacement rather than risk one.
  virtual bool PlacedThisRun(TextRef path) = 0;

  // Files, in units of one byte. OpenFile opens an existing file for reading
  // and writing; a new file is written as a temporary and then named.
  // ReadFile and WriteFile report how many bytes they moved; a short count is
  // no failure. WriteFile of 0 bytes stores nothing and reports no error.
  virtual DosError OpenFile(TextRef path, FileHandle& file) = 0;
  // The source of a copy to `target`, opened as OpenFile opens a file. A
  // platform that can give the file the copy's result by moving it there
  // itself (one rename on the host) may do so: the copy's reads and writes
  // then carry no bytes, and the temporary made `like` it takes its name by
  // that move, the source's name going with it.
  virtual DosError OpenSource(TextRef path, TextRef target, FileHandle& file) = 0;
  // A copy is written into a temporary: a new file in the directory of
  // `target` that no user file can be and no listing shows, with the
  // permissions of the open file `like` where the system has them. It is
  // refused where `target` itself could not be written (a directory or a
  // read-only file of that name: 5; a name no DOS accepts, such as ..TX: 3).
  // 2 (a name that holds no file, a device's) and 32 (the program's own
  // output) refuse that one file: the run goes on.
  virtual DosError CreateTemporary(TextRef target, FileHandle like, FileHandle& file) = 0;
  // Commits the temporary to the disk, closes it and gives it the name
  // `target`, an existing file of that name being replaced as ReplaceFile
  // replaces one. On failure the temporary is gone and `target` is as it was;
  // a disk that could not take it fails with 160 or 101, a name the rename
  // refuses (no DOS accepts it) with 3, a failed creation. A platform may
  // commit the copies of a run over many files together: each is on the
  // disk before DeleteFile of its source takes effect.
  virtual DosError KeepTemporary(FileHandle file, TextRef target) = 0;
  // Closes the temporary and removes it.
  virtual DosError DiscardTemporary(FileHandle file) = 0;
  // Finishes the moves whose copies wait to be committed together. Until
  // then the lines written since the first of them are held back. False
  // when every move stands. True when one did not happen: the run is to end
  // at that file as its own failure would have ended it there (`Code`, and
  // the name that goes with it), standard output is back where it stood at
  // that failure, the moves after it are taken back, and `Undone` of the
  // moves already counted did not happen.
  virtual bool FinishMoves(UnfinishedMove& failed) = 0;
  // True while `path` names the file open as `file`, with the size and the
  // date it had when it was opened.
  virtual bool StillAsOpened(TextRef path, FileHandle file) = 0;
  // The whole of the open file `from` into the temporary `to`, both at
  // their start, by the system's own means where it has better ones than
  // reads and writes through the program's buffers (a clone of its blocks,
  // a copy inside the kernel or the file server). What the copy keeps of
  // its source otherwise (date, attributes, holes) is kept as a copy
  // through the buffers keeps it.
  virtual WholeCopy CopyWhole(FileHandle from, FileHandle to) = 0;
  virtual DosError ReadFile(FileHandle file, void* buffer, uint16_t count, uint16_t& done) = 0;
  virtual DosError WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) = 0;
  virtual DosError SeekFile(FileHandle file, uint32_t position) = 0;
  virtual DosError FileSize(FileHandle file, uint32_t& size) = 0;
  virtual DosError CloseFile(FileHandle file) = 0;
  // Packed DOS date (high 16 bits) and time (low 16 bits).
  virtual DosError GetFileTime(FileHandle file, uint32_t& stamp) = 0;
  virtual DosError SetFileTime(FileHandle file, uint32_t stamp) = 0;

  // Heap. MaxAvail is the largest block that can be taken, the reserve not
  // counted; GetMem takes up to 65521 bytes (203 when no block is large
  // enough), FreeMem gives a block back (204 when it was not taken).
  virtual void SetHeapReserve(uint16_t bytes) = 0;
  virtual uint32_t MaxAvail() = 0;
  virtual DosError GetMem(uint16_t size, void*& block) = 0;
  virtual DosError FreeMem(void* block, uint16_t size) = 0;

  // Ending the process. Exit flushes standard output first. RunError writes
  // what waits for standard output, then "Runtime error NNN at SSSS:OOOO.",
  // and exits with the number; `caller` is the code address of the failing
  // call, which the platform turns into its place in the program image.
  [[noreturn]] virtual void Exit(uint8_t code) = 0;
  [[noreturn]] virtual void RunError(DosError code, const void* caller) = 0;

 protected:
  ~DosServices() = default;
};

// The file position of the NoQuery byte of the defaults block in the program
// file. The platform's build supplies it (the linker script of the DOS build,
// a step after the host link), since only the linked image knows where the
// block landed. It is read through volatile so that the stored value, not a
// guess, is used.
extern const volatile uint32_t DefaultsOffset;

#if !defined(TARVEX_DOS)
// (The DOS build has one set of services, known when it is compiled: its own
// Dos() calls them directly. The build puts it before every file.)
// The services in use, set by the platform's start-up before the program's
// entry runs (tests set their own).
extern DosServices* ActiveServices;
inline DosServices& Dos() { return *ActiveServices; }
#endif

// The program's entry, called by the platform's start-up once the services
// are ready. It never returns.
[[noreturn]] void TarvexMain();
// The usage screen alone, without the banner before it or the end of the
// run after it, for a platform's own help (the host's --help).
void WriteUsageScreen();
