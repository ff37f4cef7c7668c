// The name memory (name_memory.h).
#include "platform/dos/name_memory.h"

#include "base/ascii.h"
#include "platform/dos/asciiz.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"
#include "platform/dos/true_names.h"

namespace dos {

namespace {

// The names this run placed (renamed into place): as two bits each of a
// filter over their keys (a name's directory, as its true name gives it,
// and the name in its entry form), which answers "not placed" at once for
// almost every name; and exactly, in DOS memory blocks, which confirm a
// name the filter holds. A block holds the names of one directory: the next
// block's segment (0: none), the count of its names, the directory through
// its "\" (ended by a zero byte), then the names.
constexpr uint32_t PlacedBits = 65536;
uint8_t PlacedFilter[PlacedBits / 8];
constexpr uint16_t PlacedBlockParagraphs = 256;
constexpr uint16_t PlacedHead = 4 + 128;
constexpr uint16_t PlacedPerBlock = (PlacedBlockParagraphs * 16 - PlacedHead) / 11;
uint16_t FirstPlacedBlock, LastPlacedBlock;
// Set once a placed name could not be kept (no memory for a block, a name
// without an entry form): the filter's word is then taken for "placed",
// which refuses a replacement rather than let the run replace a file it
// placed itself.
bool PlacedLost;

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

// A name's two bits, by its hash, in a filter of `last` + 1 bits, set or
// read: true when both are set.
bool FilterHolds(uint8_t* filter, uint16_t last, uint32_t hash, bool set) {
  bool low = FilterBit(filter, static_cast<uint16_t>(hash & last), set);
  bool high = FilterBit(filter, static_cast<uint16_t>((hash >> 16) & last), set);
  return low && high;
}

bool FarEquals(uint16_t segment, uint16_t offset, const char* text, uint8_t length) {
  for (uint8_t i = 0; i < length; ++i)
    if (PeekFar(segment, static_cast<uint16_t>(offset + i)) != static_cast<uint8_t>(text[i])) return false;
  return true;
}

void PokeFarText(uint16_t segment, uint16_t offset, const char* text, uint8_t length) {
  for (uint8_t i = 0; i < length; ++i) PokeFar(segment, static_cast<uint16_t>(offset + i), static_cast<uint8_t>(text[i]));
}

void PokeFarWord(uint16_t segment, uint16_t offset, uint16_t value) {
  PokeFar(segment, offset, static_cast<uint8_t>(value));
  PokeFar(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

bool HoldsDirectory(uint16_t block, const char* key, uint8_t dirLength) {
  return FarEquals(block, 4, key, dirLength) && PeekFar(block, static_cast<uint16_t>(4 + dirLength)) == 0;
}

bool InPlacedBlocks(const char* key, uint8_t dirLength) {
  for (uint16_t block = FirstPlacedBlock; block != 0; block = PeekFarWord(block, 0)) {
    if (!HoldsDirectory(block, key, dirLength)) continue;
    uint16_t count = PeekFarWord(block, 2);
    for (uint16_t i = 0; i < count; ++i)
      if (FarEquals(block, static_cast<uint16_t>(PlacedHead + i * 11), key + dirLength, 11)) return true;
  }
  return false;
}

void KeepPlaced(const char* key, uint8_t dirLength) {
  uint16_t block = LastPlacedBlock;
  if (block == 0 || PeekFarWord(block, 2) == PlacedPerBlock || !HoldsDirectory(block, key, dirLength)) {
    DosRegs r;
    r.AX = 0x4800;
    r.BX = PlacedBlockParagraphs;
    if (DosCall(r) != DosErr::None) {
      PlacedLost = true;
      return;
    }
    block = r.AX;
    PokeFarWord(block, 0, 0);
    PokeFarWord(block, 2, 0);
    PokeFarText(block, 4, key, dirLength);
    PokeFar(block, static_cast<uint16_t>(4 + dirLength), 0);
    if (LastPlacedBlock != 0)
      PokeFarWord(LastPlacedBlock, 0, block);
    else
      FirstPlacedBlock = block;
    LastPlacedBlock = block;
  }
  uint16_t count = PeekFarWord(block, 2);
  PokeFarText(block, static_cast<uint16_t>(PlacedHead + count * 11), key + dirLength, 11);
  PokeFarWord(block, 2, static_cast<uint16_t>(count + 1));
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
// and the source stays. An answer read from the user forgets the last
// attributes and the listing, since a disk may have been changed meanwhile;
// a changed disk changes no true name.
struct KnownAttributes {
  char Name[128] = {};
  bool Valid = false;
  DosError Err = DosErr::None;
  uint8_t Attr = 0;
  // The last name's entry form, taken at the first change that asks for
  // it: a wildcard run changes two other names for every file it moves.
  enum class Form : uint8_t { NotTaken, Taken, None } EntryState = Form::NotTaken;
  char Entry[11] = {};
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

[[gnu::noinline]] bool ListedEntry(const char (&entry)[11], bool set) {
  char name[12];
  __builtin_memcpy(name, entry, sizeof entry);
  name[11] = '\0';
  return FilterHolds(Listed.Bits, ListedBits - 1, NameHash(name), set);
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

// A change to `path`: what is known about that name goes.
void Changing(TextRef path) {
  using Form = KnownAttributes::Form;
  if (!LastAttributes.Valid) return;
  char changed[11];
  if (EntryForm(LastPart(path), false, changed)) {
    if (LastAttributes.EntryState == Form::NotTaken)
      LastAttributes.EntryState =
          EntryForm(LastPart(ZeroEnded(LastAttributes.Name)), true, LastAttributes.Entry) ? Form::Taken : Form::None;
    if (LastAttributes.EntryState == Form::Taken && __builtin_memcmp(changed, LastAttributes.Entry, sizeof changed) != 0)
      return;
  }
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

// A name's key is its folded true name. The last one is kept, by the path
// as given: a run asks whether its target was placed, then notes it once
// renamed there. It is as stale as the true names it comes from, and
// forgotten with them.
struct KnownKey {
  char Path[LongestName];
  uint8_t PathLength;  // 0: nothing kept
  char Key[FoldedNameSize];
  uint8_t Length;
  uint32_t Hash;  // the key's
};
KnownKey LastKey;

// The name's key; none (nullptr) when it has no true name or no entry form.
const KnownKey* PlacedKey(TextRef path) {
  if (LastKey.PathLength == 0 || LastKey.PathLength != path.Length ||
      __builtin_memcmp(LastKey.Path, path.Data, path.Length) != 0) {
    char name[128];
    LastKey.PathLength = 0;
    if (!TrueName(path, name) || (LastKey.Length = FoldedName(name, LastKey.Key)) == 0) return nullptr;
    LastKey.Hash = NameHash(LastKey.Key);
    __builtin_memcpy(LastKey.Path, path.Data, path.Length);
    LastKey.PathLength = path.Length;
  }
  return &LastKey;
}

}  // namespace

void NotePlaced(TextRef path) {
  const KnownKey* key = PlacedKey(path);
  if (key == nullptr) {
    PlacedLost = true;
    return;
  }
  FilterHolds(PlacedFilter, PlacedBits - 1, key->Hash, true);
  KeepPlaced(key->Key, static_cast<uint8_t>(key->Length - 11));
}

bool WasPlaced(TextRef path) {
  const KnownKey* key = PlacedKey(path);
  if (key == nullptr) return PlacedLost;
  return FilterHolds(PlacedFilter, PlacedBits - 1, key->Hash, false) &&
         (PlacedLost || InPlacedBlocks(key->Key, static_cast<uint8_t>(key->Length - 11)));
}

void Forget(NameEvent event, TextRef path) {
  if (event == NameEvent::Answer) {
    LastAttributes.Valid = false;
    Listed.Path[0] = '\0';
    MissedDirectory = MissedName = 0;
    return;
  }
  if (event == NameEvent::Changed) {
    Changing(path);
    return;
  }
  // A network drive's redirector may resolve a path anew once it names a
  // directory: after a made directory, the true names of directories and of
  // paths are learned again.
  if (event != NameEvent::Appeared) {
    ForgetTrueNames();
    LastKey.PathLength = 0;
  }
  if (event == NameEvent::MakeDir) ForgetDirectories();
  if (event != NameEvent::ChangeDir) Appearing(path);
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
    LastAttributes.EntryState = KnownAttributes::Form::NotTaken;
    LastAttributes.Err = err;
    LastAttributes.Attr = attr;
  }
  return err;
}

bool DosPlatform::PlacedThisRun(TextRef path) {
  uint8_t attr;
  return WasPlaced(path) && GetAttributes(path, attr) == 0;
}

