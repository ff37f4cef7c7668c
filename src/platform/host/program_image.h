#pragma once
// The running program's own file, as CLONE opens it to rewrite its
// defaults. Linux will not let a running program's file be written, so it is
// read where it lies, its changes are kept aside in the order written (a
// later one wins), and at the close a copy with them takes its name, written
// beside it by the copy's own rules (beside.h): the program file is replaced
// whole or not at all. A file that a package owns, or that the user may not
// replace, is refused before the open, with a note on what to do instead.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/calls.h"
#include "platform/host/console.h"
#include "platform/host/disk_kinds.h"
#include "platform/host/notes.h"

struct ImageFile {
  OwnedFd Fd;   // the file as it lies, for reading
  OwnedFd Dir;  // its directory, where the copy that replaces it is made
  std::string Leaf;  // its name there
  std::string Name;  // as the program named it
  struct stat Stat = {};
  struct Change {
    uint32_t At;
    std::vector<uint8_t> Bytes;
  };
  std::vector<Change> Changes;
  uint32_t Size = 0;
  uint32_t Position = 0;
  bool TimeSet = false;
  time_t NewTime = 0;
};

class ProgramImages {
 public:
  // `program`: parameter 0, the program file's host path; `switches`: the
  // first parameter, for the note on how to CLONE a copy.
  ProgramImages(Console& console, Notes& notes, DiskKinds& disks, std::string program, std::string switches)
      : console_(console), notes_(notes), disks_(disks), program_(std::move(program)), switches_(std::move(switches)) {}

  // `text` is the program's own path, the one host path the program opens.
  bool IsProgram(TextRef text) const;
  DosError OpenProgram(TextRef text, ImageFile& out);
  // Some other running program's file, found in a drive as `fd` in the
  // directory `dir`, both taken over whatever the outcome.
  DosError OpenRunning(int dir, const char* leaf, int fd, TextRef name, ImageFile& out);

  DosError Read(ImageFile& image, void* buffer, uint16_t count, uint16_t& done);
  DosError Write(ImageFile& image, const void* buffer, uint16_t count, uint16_t& done);
  // At the close: the copy with the changes takes the file's name, when
  // there is any change.
  DosError Close(ImageFile& image);

 private:
  DosError Open(int dir, const char* leaf, int fd, TextRef name, ImageFile& out);
  // 0 when CLONE may replace the program file; 5, with a note that says
  // why and how to keep a copy of one's own, when a package owns it or the
  // user may not replace it.
  DosError MayRewrite();
  DosError Commit(ImageFile& image);

  Console& console_;
  Notes& notes_;
  DiskKinds& disks_;
  std::string program_;
  std::string switches_;
};
