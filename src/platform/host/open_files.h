#pragma once
// The program's open files by handle, each of one kind, and what each
// operation does for each kind. DOS hands out 0 to 4 to the standard
// devices; files start above them.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/attributes.h"
#include "platform/host/calls.h"
#include "platform/host/dir_index.h"
#include "platform/host/place.h"
#include "platform/host/program_image.h"

enum class FileKind : uint8_t {
  // An existing file opened by its name: read, written and dated through
  // its descriptor.
  Plain,
  // The running program's own file (ImageFile).
  Image,
  // A copy's temporary, written and then given its target's name.
  Copy,
  // A source that may move to its target by one rename: its status taken,
  // no descriptor until one is needed (then it becomes Plain).
  RenameSource,
  // A temporary that stands for a RenameSource: it has no file of its own,
  // takes no bytes, and takes its name by the rename of the source itself.
  StandIn,
};

// Where a RenameSource stands in its move.
enum class RenameState : uint8_t {
  Alone,        // no temporary stands for it yet: read, it is opened
  Paired,       // a StandIn stands for it: reads carry no bytes
  RenamedAway,  // renamed to its target: its name went with it
};

// A file with holes is read and written by its data ranges, so that a hole
// stays one: a source reads from `At`, [At, HoleEnd) being a hole and
// [At, DataEnd) data; a copy skips its zero blocks, and its size is set at
// the end where it ends in a hole (SizeLeft).
struct HoleWalk {
  bool Holes = false;
  off_t At = 0;
  off_t HoleEnd = 0;
  off_t DataEnd = 0;
  bool SizeLeft = false;
};

struct OpenedFile {
  FileKind Kind = FileKind::Plain;
  int Fd = -1;  // Plain, Copy; a RenameSource once opened after all
  struct stat Stat = {};
  bool StatValid = false;
  HoleWalk Holes;  // Plain, Copy
  uint32_t Position = 0;  // a Paired RenameSource's reads
  // Copy, StandIn: the directory, held for as long as the copy is written;
  // the temporary's name there (empty while it has none); the source's
  // handle; what it could not be given of its source, said once it takes
  // its name.
  DirLease Dir;
  std::string TempLeaf;
  uint16_t Like = 0;
  hostattr::NotKept Lost;
  // RenameSource: its directory is held in Dir; its place, and the target
  // directory it may be renamed into.
  struct {
    RenameState State = RenameState::Alone;
    DirIndex* SourceDir = nullptr;
    NameKey SourceName;
    Place::Leaf Leaf = {};
    DirIndex* Into = nullptr;
    LongText Path;  // as the engine named it
  } Rename;
  std::unique_ptr<ImageFile> Image;  // Image
};

class OpenFiles {
 public:
  explicit OpenFiles(ProgramImages& images) : images_(images) {}
  ~OpenFiles();

  OpenedFile* Opened(FileHandle file);
  DosError Add(OpenedFile&& opened, FileHandle& file);
  // Frees the handle; its descriptor is closed.
  void Drop(OpenedFile& opened);
  template <typename Visit>
  void ForEach(Visit visit) {
    for (std::optional<OpenedFile>& slot : files_)
      if (slot) visit(*slot);
  }

  DosError Read(FileHandle file, void* buffer, uint16_t count, uint16_t& done);
  DosError Write(FileHandle file, const void* buffer, uint16_t count, uint16_t& done);
  DosError Seek(FileHandle file, uint32_t position);
  DosError Size(FileHandle file, uint32_t& size);
  // A file that is not a temporary (those go by DiscardTemporary).
  DosError Close(OpenedFile& opened);
  DosError GetTime(FileHandle file, uint32_t& stamp);
  DosError SetTime(FileHandle file, uint32_t stamp);

  // The status of a file open by descriptor, taken once after each write.
  const struct stat* StatOf(OpenedFile& opened);
  // The status of the source a copy is made like, as it was opened; null
  // where there is none.
  const struct stat* SourceOf(const OpenedFile& copy);
  // A RenameSource opened after all: the name must still hold the file
  // whose status was taken (EBUSY otherwise).
  static HostError OpenAfterAll(OpenedFile& opened);

 private:
  ProgramImages& images_;
  std::vector<std::optional<OpenedFile>> files_;  // empty: a free handle
};
