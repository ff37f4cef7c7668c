#pragma once
// The DOS drives and where they lie on the host: each letter's host
// directory (held open, so that every host call starts from it and the
// kernel keeps it beneath it), whether it is there, and its current
// directory; the current drive; and a DOS path taken apart on them. The map
// is made once at start and changes only by a change of drive or directory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/beneath.h"
#include "platform/host/calls.h"
#include "platform/host/dos_names.h"
#include "platform/host/notes.h"

struct DirIndex;

struct DriveMapping {
  char Letter;          // upper case
  std::string HostDir;  // absolute
  std::string Given = std::string();  // as TARVEX_DRIVES wrote it
};

// The drive list of TARVEX_DRIVES ("C=/srv/dos/c;D=/mnt/usb"). Relative
// host paths are taken from `workingDir`; an empty entry (a closing ";")
// stands for no drive. Returns an empty text when the list is sound, else
// one line that names the variable and the fault.
std::string ParseDriveList(std::string_view text, const std::string& workingDir, std::vector<DriveMapping>& drives);

struct Drive {
  char Letter = 0;
  DriveRoot Root;  // the host directory, which every host call starts from
  bool Ready = false;  // the directory is there
  DriveMapping Mapping{};  // where TARVEX_DRIVES put it
  int NotReady = 0;  // the errno of reaching a directory that is not there
  std::vector<NameKey> Current;  // current directory, one DOS name per level
  DirIndex* Index = nullptr;  // its root's, once read
};

// A DOS path taken apart: the drive and the canonical names below its
// root. A path text of 255 characters names at most 127 levels, on top of
// a current directory of at most 38.
struct DosPath {
  static constexpr size_t MaxParts = 168;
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

// A current directory must still fit "X:\" and itself into a path text.
constexpr size_t MaxCurrentDir = PathText::Max - 3;
// The length of the names joined by "\".
size_t JoinedLength(const NameKey* parts, size_t count);

class DriveMap {
 public:
  // No mapping: drive C: is the working directory. A descriptor limit
  // reached already is the one failure.
  DriveMap(const std::vector<DriveMapping>& listed, const std::string& workingDir, Notes& notes);
  ~DriveMap();
  DriveMap(const DriveMap&) = delete;
  DriveMap& operator=(const DriveMap&) = delete;
  HostError Opened() const { return opened_; }

  Drive* For(char letter);
  std::vector<Drive>& All() { return drives_; }
  // By TARVEX_DRIVES, not the working directory alone.
  bool Listed() const { return listed_; }
  char Current() const { return current_; }
  void Select(Drive& drive) { current_ = drive.Letter; }
  // "X:\" and the current directory of drive `drive` (0: the current one).
  void CurrentDir(uint8_t drive, PathText& out);

  // The path `text` taken apart: its drive (the current one when it names
  // none), the current directory for a relative path, "." and "..", each
  // name in its canonical form. 3 (2 for the last name of a file's path
  // when `lastIsFile`) for a name DOS refuses or a drive that does not
  // exist, 152 for a drive whose directory is not there.
  DosError Parse(TextRef text, bool lastIsFile, bool wildcards, DosPath& out);
  // A drive letter that no drive answers to, noted once.
  void NoteUnmapped(char letter);
  // The drives as the hints for the Linux user see them.
  hints::Drives ForHints() const;

 private:
  std::vector<Drive> drives_;
  int8_t slot_[26];  // drive letter to index in drives_, -1 for none
  char current_ = 'C';
  bool listed_;
  Notes& notes_;
  HostError opened_;
};
