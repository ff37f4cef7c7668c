#pragma once
// The DOS services on Linux: DOS drives mapped onto host directories, DOS
// names and searches over a per-directory index, DOS error numbers from
// errno, a real-mode sized heap and a buffered console.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/dir_index.h"
#include "platform/host/dos_names.h"
#include "platform/host/heap_arena.h"

struct DriveMapping {
  char Letter;          // upper case
  std::string HostDir;  // absolute
};

// The drive list of TARVEX_DRIVES ("C=/srv/dos/c;D=/mnt/usb"). Relative
// host paths are taken from `workingDir`. Returns an empty text when the list
// is sound, else one line that names the variable and the fault.
std::string ParseDriveList(std::string_view text, const std::string& workingDir, std::vector<DriveMapping>& drives);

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

  DosError Write(TextRef text) override;
  DosError ReadAnswer(char& answer) override;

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
  DosError CreateTemporary(TextRef target, FileHandle like, FileHandle& file) override;
  DosError KeepTemporary(FileHandle file, TextRef target) override;
  DosError DiscardTemporary(FileHandle file) override;
  bool StillAsOpened(TextRef path, FileHandle file) override;
  bool FinishMoves(UnfinishedMove& failed) override;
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

  // Writes what waits for standard output; false when the output failed.
  bool FlushOutput();
  // What waits for standard output loses its carriage returns: GNU's
  // --help and --version are no DOS transcript.
  void EndLinesWithLineFeeds();
  // A line for the Linux user that DOS has no place for (why a typed name
  // was refused, what a search left alone, a drive that is not mapped). It
  // goes to standard error once, as the process ends, after what standard
  // output holds; the DOS transcript stays as it is.
  void Note(std::string line);
  // These services become the console of the process: from now on the ends
  // that the layer meets itself (SIGINT, SIGTERM, SIGHUP, memory exhausted)
  // write out what waits for standard output first.
  void OwnProcessEnds();
  void DisownProcessEnds();

  // Standard output as it waits to be written. A signal that ends the
  // process writes it out from its handler, so it is plain memory whose
  // counts are published after the bytes: what they cover is whole.
  struct OutputBuffer {
    // Written out when FlushAt bytes wait. The lines of the moves that wait
    // for a commit are held back, from the start of the buffer, in all of
    // it: a search commits before less than OneFile, the most a file's
    // lines can take, is left free.
    static constexpr size_t FlushAt = 16384;
    static constexpr size_t Capacity = 65536;
    static constexpr size_t OneFile = 4096;
    int Fd = 1;
    std::atomic<size_t> Size{0};  // bytes stored
    std::atomic<bool> Holding{false};
    // While a flush is under way the handler leaves the writing to it, so
    // that no line goes out twice; the flush then ends the process.
    std::atomic<bool> Flushing{false};
    std::atomic<bool> EndAfterFlush{false};
    char Data[Capacity];
  };

  // The copies of a run over many files that are named but not yet known to
  // be on the disk, each with the source that goes once it is: one sync of
  // the target's file system commits them all, and only then are their
  // sources deleted (Commit). A signal that ends the process commits them
  // from its handler, so this is plain memory: an entry's count is
  // published once its copy is named, its source once it is to go.
  struct Waiting {
    // The copy, to be taken back if the disk cannot take it.
    int TargetDir = -1;
    char TargetLeaf[NameKey::Max + 1] = {};
    dev_t CopyDev = 0;
    ino_t CopyIno = 0;
    bool Replaced = false;  // it took the place of a file of that name
    // Where standard output stood as the copy was kept, and as its source's
    // deletion was asked for: a move that does not happen ends the run's
    // transcript there, as its failure at the time would have.
    size_t KeptAt = 0;
    size_t DeleteAt = 0;
    // The source as it was found just before its deletion was asked for;
    // its directory is published last.
    std::atomic<int> SourceDir{-1};
    char SourceLeaf[NameKey::Max + 1] = {};
    struct stat Source = {};
    // Both as DOS names, for the lines that say what could not be done.
    char SourcePath[PathText::Max + 1] = {};
    char TargetPath[PathText::Max + 1] = {};
  };
  struct Batch {
    // Sources held back at most: a thousand small files (each sync of a
    // busy disk may take tens of milliseconds), or the bytes a disk writes
    // in about a second.
    static constexpr size_t Capacity = 1024;
    static constexpr uint64_t MaxBytes = 64ull << 20;
    // The first copy, kept open: syncfs commits its whole file system.
    std::atomic<int> SyncFd{-1};
    dev_t Device = 0;
    uint64_t Bytes = 0;
    std::atomic<size_t> Count{0};
    // Once a commit has failed: where standard output is cut back to.
    std::atomic<size_t> Cut{SIZE_MAX};
    int64_t StartedNs = 0;  // when its first copy joined (on a terminal)
    // Made for the first copy that waits: a run within a drive, or to a
    // file system in memory, has no use for it.
    std::unique_ptr<Waiting[]> Entries;
  };

 private:
  // The host tests look at how a path is taken apart.
  friend struct HostServicesProbe;

  struct Drive {
    char Letter = 0;
    DriveRoot Root;  // the host directory, which every host call starts from
    bool Ready = false;  // the directory is there
    std::vector<NameKey> Current;  // current directory, one DOS name per level
    DirIndex* Index = nullptr;
  };

  // A DOS path taken apart: the drive and the canonical names below its
  // root. A path text of 255 characters names at most 127 levels, on top of
  // a current directory of at most 38.
  static constexpr size_t MaxParts = 168;
  struct DosPath {
    Drive* On = nullptr;
    size_t Count = 0;
    bool Trailing = false;  // written with a closing "\"
    // The typed names that DOS cut to 8.3: the part, and where the name
    // stands in the text. A cut name has at least 9 characters, so a text
    // of 255 holds at most 25 of them.
    struct CutName {
      uint8_t Part, At, Length;
    };
    uint8_t Cuts = 0;
    CutName Cut[26];
    // Names are written before they are read: the room is not cleared.
    alignas(NameKey) unsigned char Room[MaxParts * sizeof(NameKey)];
    NameKey* Parts() { return reinterpret_cast<NameKey*>(Room); }
    const NameKey* Parts() const { return reinterpret_cast<const NameKey*>(Room); }
  };

  // The directory that holds a path's last name, and that name's entry.
  struct Place {
    Drive* On = nullptr;
    DirIndex* Dir = nullptr;  // its HostPath is the way there
    NameKey Name;  // empty for a drive's root
    IndexEntry* Entry = nullptr;  // null when the name is not visible there; stale after a change
    // The last name as the host spells it, for calls relative to the directory.
    struct Leaf {
      char Text[NameKey::Max + 1];
    };
    Leaf HostLeaf() const;
    // The last name's host path, relative to the drive's directory by which
    // the directory was last reached (its HostPathOf).
    std::string Host() const;
  };

  // Where a call on a place's last name goes: relative to a descriptor of
  // its directory, lent for the call, so that the host walks no path.
  struct Reach {
    DirLease Held;
    int Dir = -1;
    Place::Leaf Leaf = {};
    const char* Name() const { return Leaf.Text; }
  };

  struct OpenedFile {
    bool InUse = false;
    int Fd = -1;
    // The image of a running program's file: Linux will not let it be
    // written, so it is read where it lies (Fd, for reading), its changes
    // are kept aside, and at the close a copy with them takes its name,
    // `ImageLeaf` in the directory `ImageDir` (see beside.h).
    bool Image = false;
    struct ImageChange {
      uint32_t At;
      std::vector<uint8_t> Bytes;
    };
    std::vector<ImageChange> Changes;  // in the order written: a later one wins
    uint32_t Size = 0;
    uint32_t Position = 0;
    int ImageDir = -1;
    std::string ImageLeaf;
    std::string ImageName;  // as the program named it
    struct stat Stat = {};
    bool StatValid = false;
    bool TimeSet = false;
    time_t NewTime = 0;
    // A copy's temporary: its directory, held for as long as the copy is
    // written, and its name there (empty while it has none).
    bool Temporary = false;
    DirLease Dir;
    std::string TempLeaf;
    // What it could not be given of its source (hostattr::Lost), said once
    // it takes its name.
    unsigned Lost = 0;
    std::string LostNames;
    uint16_t Like = 0;  // the source's handle
    // A file with holes is read and written by its data ranges, so that a
    // hole stays one: a source reads from `At`, [At, HoleEnd) being a hole
    // and [At, DataEnd) data; a copy skips its zero blocks, and its size is
    // set at the end where it ends in a hole (SizeLeft).
    bool Holes = false;
    off_t At = 0;
    off_t HoleEnd = 0;
    off_t DataEnd = 0;
    bool SizeLeft = false;
    // A source that may move across drives by one rename (OpenForRename):
    // its status taken, no descriptor while none is needed, its directory
    // held in Dir; its place, and the target directory it may be renamed
    // into. Paired once a temporary stands for it, RenamedAway once the
    // rename is made.
    bool Unopened = false;
    bool Paired = false;
    bool RenamedAway = false;
    DirIndex* SourceDir = nullptr;
    NameKey SourceName;
    Place::Leaf Leaf = {};
    DirIndex* RenameDir = nullptr;
    // A temporary that stands for its source (Like) renamed: it has no
    // file of its own.
    bool Renames = false;
  };

  // An open search walks the live index in name order from the last name
  // it gave; names born after it started are not its business.
  struct Search {
    Drive* On = nullptr;
    DirIndex* Dir = nullptr;
    dosnames::Template Pattern = {};
    NameKey Exact;  // the one name asked for, when the pattern has no wildcard
    bool WithDirs = false;
    uint32_t Serial = 0;
    NameKey Last;
  };

  Drive* DriveFor(char letter);
  DosError Parse(TextRef text, bool lastIsFile, bool wildcards, DosPath& out);
  // `read`, when given, gets the tables the walk looked names up in.
  DosError Walk(Drive& drive, const NameKey* parts, size_t count, DirIndex*& dir, IndexReading* read = nullptr);
  DosError LoadChild(Drive& drive, DirIndex& parent, const IndexEntry& entry, const std::string& host, DirIndex*& out);
  DosError Locate(TextRef text, bool lastIsFile, Place& out);
  DosError LocateAnew(TextRef text, bool lastIsFile, Place& out, IndexReading* read = nullptr);
  // The existing entry a file's path names: 3 for a path that ends at a
  // drive's root, 2 for a name that is not there. LocateFile is Locate and
  // then Existing.
  static DosError Existing(const Place& place);
  // The source of a rename or replace, an existing file, and its new place
  // on the same drive.
  DosError LocatePair(TextRef from, TextRef to, Place& source, Place& target);
  DosError LocateFile(TextRef text, Place& out);
  DosError ReachOf(const Place& place, Reach& at);
  // The place's last name opened with `flags`, never outside its drive: a
  // link by the whole walk from the drive's directory, which the kernel
  // holds inside it, and kept only when it reached what the link in the
  // lent directory leads to; any other name in its directory, not followed.
  int OpenLeaf(const Place& place, const Reach& at, int flags, mode_t mode = 0);
  // Its status, the same way; 0 or the errno of the failure, ENOENT for a
  // file that is not the one seen there before an answer (Recognise).
  int StatLeaf(const Place& place, const Reach& at, struct stat& st);
  // 0 when the file `st`, found at the place's name, is the one that was
  // seen there before the latest answer, or when no answer came since the
  // name was last looked at (the file is then remembered as seen); ENOENT
  // for another file put in its place while the user answered.
  int Recognise(const Place& place, const struct stat& st);
  // The same for a name about to be renamed, replaced or named over: its
  // status is taken only when the file was seen there before an answer.
  int StillSeen(const Place& place, const Reach& at);
  IndexEntry* Lookup(const Drive& drive, DirIndex& dir, const NameKey& name);
  bool Visible(const Drive& drive, const DirIndex& dir, const IndexEntry& entry) const;
  void Forget(Place& place);
  bool FillFound(Search& search, SearchRec& rec);
  void EndSearch(uint32_t id);
  void StartAt(const std::string& workingDir);

  OpenedFile* Opened(FileHandle file);
  DosError NewHandle(OpenedFile&& opened, FileHandle& file);
  // The image of the file `leaf` in the directory `dir`, open for reading
  // as `fd`; it takes over both descriptors, whatever the outcome. `name`
  // is the file as the program named it.
  DosError OpenImage(int dir, const char* leaf, int fd, TextRef name, FileHandle& file);
  DosError ReadImage(OpenedFile& opened, void* buffer, uint16_t count, uint16_t& done);
  DosError CommitImage(OpenedFile& opened);
  void CloseImage(OpenedFile& opened);
  const struct stat* StatOf(OpenedFile& opened);
  // Up to `count` bytes of a file with holes from its position on; 0 or
  // the errno of the failure.
  static int ReadAroundHoles(OpenedFile& opened, uint8_t* buffer, uint16_t count, uint16_t& done);
  // A file moved between the host file systems that one drive spans: a
  // copy beside the target, then its rename, then the source unlinked.
  // `name` is the target's DOS path.
  int MoveAcross(const Reach& from, const Place& target, const Reach& to, TextRef name, bool replace);
  // The directory open as `fd` gives a new file a default ACL.
  bool InheritsAcl(DirIndex& dir, int fd);
  // One line on standard error for what the copy named `target` could not
  // keep, once a run for each kind (hostattr::Lost).
  void SayNotKept(TextRef target, unsigned lost, const std::string& names);
  // The index after `source` has been renamed onto `target` (which did not
  // exist, or, with `replaced`, was a plain file given a new content),
  // reached by `atTo`.
  void NoteRenamed(Place& source, Place& target, bool replaced, const Reach& atTo);
  // Closes a copy's temporary and removes what is left of it, and frees its
  // handle.
  void DropTemporary(OpenedFile& opened);
  // A move across drives made as one rename (host_across.cpp). The pair
  // that SameFile was last asked about; whether a file of `uid` and `gid`
  // can be given its owner by this process; whether a directory (open as
  // `fd`) can take and give names by rename, on its mount (MountId); the
  // source opened for one rename, when it can be; its descriptor after all;
  // the rename that names a temporary standing for its source, and the
  // source's name taken out of the index after it.
  void NoteAsked(TextRef first, TextRef second);
  bool IsAskedSource(TextRef text) const;
  bool MayGiveOwner(uid_t uid, gid_t gid);
  bool TakesRename(DirIndex& dir, int fd);
  bool OpenForRename(TextRef text, const Place& place, Reach& at, OpenedFile& opened);
  int OpenAfterAll(OpenedFile& opened);
  int RenameForCopy(OpenedFile& temporary, const char* leaf, bool replace);
  void ForgetRenamed(const OpenedFile& temporary);
  // Removes the named temporaries still open, as the process ends.
  void DropTemporaries();

  // The notes, and the hints that the run's end calls for (`code` is the
  // exit code), on standard error.
  void WriteNotes(uint8_t code);
  // A typed name that DOS would cut to 8.3 is refused when its uncut name
  // is an entry of the host directory that would hold it: the user meant
  // that file, not the one the cut name leads to. 0, or the error that
  // refuses it (2 for the last name of a file's path, else 3).
  DosError RefuseCutNames(const DosPath& path, TextRef text, bool lastIsFile);
  // The entries of a searched directory that are not DOS names but that
  // the search's pattern would have taken, counted for a note.
  void CountLeftAlone(const DosPath& path, DirIndex& dir, const dosnames::Template& pattern);
  // A drive letter that no drive answers to, noted once.
  void NoteUnmapped(char letter);
  // 0 when CLONE may replace the program file; 5, with a note that says
  // why and how to keep a copy of one's own, when a package owns it or the
  // user may not replace it.
  DosError MayRewriteProgram(const std::string& program);
  // The copy just named `leaf` (the DOS name `target`) joins the batch;
  // its source's deletion joins it once asked for, when the source found
  // as `st` is the one of the copy last named (WaitsForDisk). A full
  // batch, or one on another file system, is committed before the next
  // copy takes its name.
  void JoinBatch(OpenedFile& opened, const char* leaf, TextRef target, bool replaced);
  bool WaitsForDisk(const struct stat& source) const;
  void HoldBackDeletion(Reach& at, TextRef path, const struct stat& st);
  // Whether the file system of `device` (open as `fd`) writes to a disk,
  // not memory alone (tmpfs), so that its copies are synced; and, with it,
  // whether one syncfs of it reaches the disk for all its files.
  bool OnDisk(dev_t device, int fd);
  struct {
    dev_t Device = 0;
    bool OnDisk = true;
    bool SyncsAsOne = false;
  } diskOf_;
  // Syncs the batch's file system, then deletes the sources; a copy that
  // did not reach the disk is taken back and its source kept. The first
  // move that does not happen ends the run there: the copies after it are
  // taken back (but one that replaced a file) and their sources kept. Each
  // thing not done is one line on standard error. False when a move did not
  // happen, which the program hears of from FinishMoves; until then nothing
  // more changes, as every caller ends the run on it.
  bool Commit();
  // The move at which a failed commit ended the run, while the program has
  // not heard of it (the batch's cut of the transcript is set until then).
  UnfinishedMove unfinished_;
  bool Unfinished() const { return batch_.Cut.load() != SIZE_MAX; }
  // On a terminal, the lines held back for a commit do not wait long, nor
  // through the copy of a large file.
  bool HoldsScreenTooLong(const struct stat* next) const;
  std::vector<DirLease> batchLeases_;
  Batch batch_;

  // Called before every change to a file or directory, for the moments at
  // which the console must be written out.
  void BeforeChange(bool creation);
  [[noreturn, gnu::noinline]] void OutputFailed();

  std::array<int8_t, 26> slot_;  // drive letter to index in drives_, -1 for none
  std::vector<Drive> drives_;
  char current_ = 'C';
  IndexStore index_;

  std::vector<std::string> params_;
  std::vector<std::string> args_;  // the arguments as the host gave them
  bool drivesListed_;  // by TARVEX_DRIVES, not the working directory alone
  int inFd_;
  int errFd_;
  std::vector<std::string> notes_;
  bool outIsTerminal_;
  bool outIsPipe_;  // or a socket: a reader that goes away can be asked for
  bool outBroken_ = false;
  bool changed_ = false;
  unsigned notKeptSaid_ = 0;  // the kinds of loss said on standard error
  OutputBuffer out_;

  std::vector<OpenedFile> files_;
  HeapArena heap_;
  std::unordered_map<uint32_t, Search> searches_;

  // The memories below hold as IndexReading (dir_index.h) says: while no
  // table they read has changed.
  //
  // The last two full paths located with success, and where: a run names
  // each target several times before anything changes (is it placed, is it
  // the source, the rename itself), and its source in between and after the
  // copy is named on another drive. Only a full path means the same whatever
  // the current directories.
  struct Located {
    char Text[255];
    uint8_t Length = 0;
    bool LastIsFile = false;
    IndexReading Read;
    Place Found;
  };
  Located located_[2];
  uint8_t nextLocated_ = 0;

  // The last two directories walked to, by drive and names, for as long as
  // this drive's walk spelt their host path out last: the files of the
  // directory at the end may change, the tables on the way do not.
  struct Walked {
    const Drive* On = nullptr;
    size_t Count = 0;
    NameKey Parts[8];
    IndexReading Read;
    DirIndex* Dir = nullptr;
  };
  Walked walked_[2];
  uint8_t nextWalked_ = 0;

  // The look at a source by name that found it still the file opened: the
  // deletion that follows takes it, while its directory's table stands, and
  // does not look again.
  struct Looked {
    const DirIndex* Dir = nullptr;
    NameKey Name;
    IndexReading Read;
    struct stat Named = {};
    bool Gone = false;  // the name went with the rename that moved its file
  };
  Looked looked_;
  struct Asked {
    char Text[2][255];
    uint8_t Length[2] = {0, 0};
  };
  Asked asked_;
  std::vector<gid_t> groups_;  // this process's, once asked for

  // The files last looked at by name, by device and inode, with the number
  // of answers read before the look: a file reached again after an answer
  // must be the one the user answered about. A move looks at two names;
  // four leave room for the two of the move before.
  struct Seen {
    const DirIndex* Dir = nullptr;
    NameKey Name;
    IndexReading Read;
    dev_t Dev = 0;
    ino_t Ino = 0;
    uint32_t Answers = 0;
  };
  Seen* SeenAt(const Place& place);
  Seen seen_[4];
  uint8_t nextSeen_ = 0;
  uint32_t answers_ = 0;  // read so far
  uint32_t nextSearch_ = 0;
};

// The services of the shipped program: the drives of TARVEX_DRIVES, the
// process's working directory, arguments and standard handles, with the
// standard handles filled and the signals installed first. A malformed
// drive list ends the process here, with its line on standard error and exit
// code 125.
std::unique_ptr<HostServices> HostServicesFromEnvironment(int argc, char** argv);

// Fewer blocks than its size needs: the file has holes.
bool HasHoles(const struct stat& st);

// All of `size` bytes written, by calls that a signal handler may make; 0 or
// the errno of the failure (ENOSPC for a write that stores nothing).
int WriteAll(int fd, const void* data, size_t size);

// A file's descriptor, opened with O_NONBLOCK so that a FIFO or a device put
// in a file's place cannot hold the open, kept only when it is a regular
// file, and then with O_NONBLOCK cleared; `st` is its status. Returns `fd`,
// or -1 with errno set (ENOENT: not a regular file), `fd` closed.
int OnlyRegular(int fd, struct stat& st);

// Renames `from` to `to`, each relative to its directory's descriptor,
// never over an existing file (EEXIST), on any file system: by
// RENAME_NOREPLACE, else by a link and an unlink, else by a look and a plain
// rename. 0 or the errno of the failure, `from` then still in place.
int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to);
// The same, replacing a file of the new name, in one rename; the file keeps
// its date even where the file system would change it.
int RenameOver(int fromDir, const char* from, int toDir, const char* to);
// From the signal handler: removes it, and commits the batch `batch` (its
// sources deleted once its copies are synced, else its copies taken back),
// by calls that a handler may make.
// Returns where standard output is to be cut back to (SIZE_MAX: nowhere).
size_t EndTemporariesOnSignal(HostServices::Batch* batch);

// Descriptors 0 to 2 that the process was started without are opened on
// /dev/null for reading: reading them is the end of input, writing them
// fails, and no file the program opens can take their place.
void FillStandardHandles();

// SIGPIPE and SIGXFSZ ignored (a closed pipe or a file-size limit is a
// failed write); SIGINT, SIGTERM and SIGHUP end the process with 255.
void InstallHostSignals();

// GNU's --help (the usage screen and where the manual is) and --version, as
// the only argument; any other command line returns at once.
void AnswerHostOption(int argc, char** argv);
