// The name memory (name_memory.h).
#include "platform/dos/name_memory.h"

#include "base/ascii.h"
#include "platform/dos/asciiz.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"
#include "platform/dos/true_names.h"

namespace dos {

namespace {

// The files this run created or renamed into place, as two bits each of a
// filter over their true names. A name that merely shares its bits reads as
// placed, which refuses a replacement; a placed name never reads as absent.
constexpr uint32_t PlacedBits = 65536;
uint8_t PlacedFilter[PlacedBits / 8];

uint32_t NameHash(const char* name) {
  uint32_t hash = 2166136261u;
  for (; *name != 0; ++name) hash = (hash ^ static_cast<uint8_t>(*name)) * 16777619u;
  return hash;
}

bool FilterBit(uint8_t* filter, uint16_t bit, bool set) {
  uint8_t& byte = filter[bit >> 3];
  uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (set) byte = static_cast<uint8_t>(byte | mask);
  return (byte & mask) != 0;
}

// A name's two bits in a filter of `last` + 1 bits, set or read: true when
// both are set.
bool FilterHolds(uint8_t* filter, uint16_t last, const char* name, bool set) {
  uint32_t hash = NameHash(name);
  bool low = FilterBit(filter, static_cast<uint16_t>(hash & last), set);
  bool high = FilterBit(filter, static_cast<uint16_t>((hash >> 16) & last), set);
  return low && high;
}

// What is known about names between a look and a change: a change to a name
// forgets what is known about that name alone. A move across drives looks
// its target up three times (the move's own test, then the copy's creation
// and its replacement), and a wildcard run does so for every file in one
// directory that grows by a file each time, which DOS searches from its
// start for every look-up.
//
// Kept: the last answer of GetAttributes, by true name; and the names of one
// directory, listed once when a second name is found missing there (a
// wildcard run's target directory), as two bits each of a filter: a name it
// does not hold is not in that directory. Every name this program creates is
// added; names it removes stay, and a name that merely shares its bits is
// looked up for real. On DOS only the running program changes its disks;
// should a name appear behind its back all the same (a network drive), the
// rename that gives a copy its name refuses an existing name, the copy goes
// and the source stays. An answer read from the user forgets it all: a disk
// may have been changed meanwhile.
struct KnownAttributes {
  char Name[128] = {};
  bool Valid = false;
  DosError Err = DosErr::None;
  uint8_t Attr = 0;
};
KnownAttributes LastAttributes;

constexpr uint16_t ListedBits = 16384;
struct ListedDirectory {
  char Path[128];  // its true name through the closing "\"; empty: none listed
  uint8_t Bits[ListedBits / 8];
};
ListedDirectory Listed;
// The directory and the name of the last name found missing, as hashes.
uint32_t MissedDirectory, MissedName;

TextRef ZeroEnded(const char* text) {
  uint8_t length = 0;
  while (text[length] != '\0') ++length;
  return TextRef(text, length);
}

// A name as its directory entry holds it: eight and three characters padded
// with blanks. A true name is in that form already but for the padding; of a
// name as given, only one that DOS would neither shorten nor case-map by its
// code page (letters a to z aside) is taken: otherwise false.
[[gnu::noinline]] bool EntryForm(TextRef name, bool trueName, char (&entry)[11]) {
  __builtin_memset(entry, ' ', sizeof entry);
  uint8_t at = 0, end = 8;
  for (uint8_t i = 0; i < name.Length; ++i) {
    char c = name.Data[i];
    if (c == '.' && end == 8) {
      at = end;
      end = 11;
      continue;
    }
    if (at == end || c == '.' || c == '*' || c == '?' || (!trueName && static_cast<uint8_t>(c) >= 128)) return false;
    entry[at++] = UpperCase(c);
  }
  return true;
}

[[gnu::noinline]] bool ListedEntry(const char (&entry)[11], bool set) {
  char name[12];
  __builtin_memcpy(name, entry, sizeof entry);
  name[11] = '\0';
  return FilterHolds(Listed.Bits, ListedBits - 1, name, set);
}

// True when the true name's directory, the first `length` characters, is
// the one listed.
bool InListed(const char* trueName, uint8_t length) {
  return Listed.Path[0] != '\0' && length != 0 && Listed.Path[length] == '\0' &&
         __builtin_memcmp(Listed.Path, trueName, length) == 0;
}

// True when the listed directory is that of the true name and holds no
// entry of its name.
bool KnownAbsent(const char* trueName) {
  uint8_t length = DirectoryLength(trueName);
  char entry[11];
  return InListed(trueName, length) && EntryForm(ZeroEnded(trueName + length), true, entry) &&
         !ListedEntry(entry, false);
}

// Every entry of the directory but a volume label, then, in a root, the
// label: a listing that fails leaves no directory listed.
void ListDirectory(const char* trueName, uint8_t length) {
  Listed.Path[0] = '\0';
  __builtin_memset(Listed.Bits, 0, sizeof Listed.Bits);
  LongText pattern(TextRef(trueName, length));
  pattern.Append("*.*");
  SearchRec rec;
  constexpr uint8_t Searches[] = {static_cast<uint8_t>(~DosAttr::VolumeLabel), DosAttr::VolumeLabel};
  for (uint8_t attr : Searches) {
    if (attr == DosAttr::VolumeLabel && length != 3) break;
    DosError err = TheDosPlatform.FindFirst(pattern, attr, rec);
    for (; err == DosErr::None; err = TheDosPlatform.FindNext(rec)) {
      char entry[11];
      if (rec.Name.At(1) == '.') continue;  // "." and ".." name no entry of their own
      if (!EntryForm(rec.Name, true, entry)) return;
      ListedEntry(entry, true);
    }
    if (err != DosErr::NoMoreFiles && err != DosErr::FileNotFound) return;
  }
  __builtin_memcpy(Listed.Path, trueName, length);
  Listed.Path[length] = '\0';
}

// A look-up that DOS answered "not found": the second name found missing in
// one directory has the directory listed. (In the listed directory, it was a
// name that shares its bits with names there.)
void NoteMissing(const char* trueName) {
  uint8_t length = DirectoryLength(trueName);
  if (InListed(trueName, length)) return;
  char directory[128];
  __builtin_memcpy(directory, trueName, length);
  directory[length] = '\0';
  uint32_t dirHash = NameHash(directory), nameHash = NameHash(trueName);
  if (length != 0 && dirHash == MissedDirectory && nameHash != MissedName) ListDirectory(trueName, length);
  MissedDirectory = dirHash;
  MissedName = nameHash;
}

}  // namespace

bool PlacedName(TextRef path, bool set) {
  char name[128];
  return TrueName(path, name) && FilterHolds(PlacedFilter, PlacedBits - 1, name, set);
}

void ForgetNames() {
  LastAttributes.Valid = false;
  Listed.Path[0] = '\0';
  MissedDirectory = MissedName = 0;
}

TextRef LastPart(TextRef path) {
  uint8_t start = path.Length;
  while (start != 0 && path.Data[start - 1] != '\\' && path.Data[start - 1] != ':') --start;
  return TextRef(path.Data + start, static_cast<uint8_t>(path.Length - start));
}

// The true name's directory, through its last "\\".
uint8_t DirectoryLength(const char* trueName) {
  uint8_t length = 0;
  for (uint8_t i = 0; trueName[i] != '\0'; ++i)
    if (trueName[i] == '\\') length = static_cast<uint8_t>(i + 1);
  return length;
}

// A change to `path`: what is known about that name goes.
void Changing(TextRef path) {
  char changed[11], known[11];
  if (LastAttributes.Valid && EntryForm(LastPart(path), false, changed) &&
      EntryForm(LastPart(ZeroEnded(LastAttributes.Name)), true, known) &&
      __builtin_memcmp(changed, known, sizeof changed) != 0)
    return;
  LastAttributes.Valid = false;
}

// `path` is made (or may be): the listing holds its name from now on.
void Appearing(TextRef path) {
  Changing(path);
  if (Listed.Path[0] == '\0') return;
  char entry[11], name[128];
  if (EntryForm(LastPart(path), false, entry) ||
      (TrueName(path, name) && EntryForm(LastPart(ZeroEnded(name)), true, entry)))
    ListedEntry(entry, true);
  else
    Listed.Path[0] = '\0';
}

}  // namespace dos

using namespace dos;

DosError DosPlatform::GetAttributes(TextRef path, uint8_t& attr) {
  attr = 0;
  AsciiZ z(path);
  if (!z.Fits) return DosErr::PathNotFound;
  char name[128];
  bool named = TrueName(path, name);
  if (named && LastAttributes.Valid && SameTrueName(name, LastAttributes.Name)) {
    attr = LastAttributes.Attr;
    return LastAttributes.Err;
  }
  DosError err = DosErr::FileNotFound;
  if (!named || !KnownAbsent(name)) {
    DosRegs r;
    r.AX = 0x4300;
    r.DX = z.Address();
    err = DosCall(r);
    if (err == 0) attr = static_cast<uint8_t>(r.CX);
    if (named && err == DosErr::FileNotFound) NoteMissing(name);
  }
  if (named) {
    __builtin_memcpy(LastAttributes.Name, name, sizeof name);
    LastAttributes.Valid = true;
    LastAttributes.Err = err;
    LastAttributes.Attr = attr;
  }
  return err;
}

bool DosPlatform::PlacedThisRun(TextRef path) {
  uint8_t attr;
  return PlacedName(path, false) && GetAttributes(path, attr) == 0;
}

