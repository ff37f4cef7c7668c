// DosServices on MS-DOS int 21h.
//
// Heap blocks are DOS memory blocks (48h/49h), outside the program's 64 KiB
// segment. The core never dereferences a pool block: it hands it only to
// ReadFile, WriteFile and FreeMem. So a block is carried as the pointer value
// segment << 16, which no near pointer can have (near pointers are offsets
// below 10000h), and ReadFile/WriteFile give DOS such a buffer as
// segment:0000 while any other buffer is DS:offset.
//
// Standard output is buffered as the host's is, and for the same reasons:
// it is written out before an answer is read, before the run's first change
// to any file (so that a broken output ends the run before anything is
// touched), before every file creation and, when standard output is a device
// such as the console, before every change (the line of the file in hand is
// on the screen while it moves), before the run-time error report, at exit,
// and by the Ctrl-C handler. Otherwise one write per full buffer: a wildcard
// move into a file costs no int 21h call per line.
#include "platform/dos/dos_platform.h"

#include "base/ascii.h"
#include "platform/dos/int21.h"

constinit DosPlatform TheDosPlatform;

// Read by the Ctrl-C handler (start.cpp) too.
extern "C" {
constexpr uint16_t PendingCapacity = 512;
[[gnu::used]] char PendingOutput[PendingCapacity];
[[gnu::used]] uint16_t PendingLength;
}

namespace {

// The largest heap the program ever claims, as the host's arena: the
// conventional 640 KiB less the reserve.
constexpr uint32_t HeapCeiling = 655360;
constexpr uint8_t MaxBlocks = 32;

struct Block {
  uint16_t Segment;
  uint16_t Paragraphs;
};

// Command tail as DOS left it at PSP:80h, copied before anything could
// overwrite it (it shares its place with the default disk transfer area).
BoundedText<127> Tail;
LongText ProgramPath;
uint16_t HeapReserve;
Block Blocks[MaxBlocks];
uint8_t BlockCount;

// DOS wants names terminated by a zero byte, and takes at most 128 bytes
// with it: a longer text names nothing (cutting it could name something).
constexpr uint8_t LongestName = 127;

struct AsciiZ {
  char Text[LongestName + 1];
  bool Fits;
  explicit AsciiZ(TextRef text) : Fits(text.Length <= LongestName) {
    uint8_t length = Fits ? text.Length : 0;
    __builtin_memcpy(Text, text.Data, length);
    Text[length] = '\0';
  }
  uint16_t Address() const { return Offset(Text); }
};

DosError CallWithName(uint16_t ax, TextRef name, uint16_t cx = 0) {
  AsciiZ z(name);
  if (!z.Fits) return DosErr::PathNotFound;
  DosRegs r;
  r.AX = ax;
  r.CX = cx;
  r.DX = z.Address();
  return DosCall(r);
}

bool IsBlock(uintptr_t p) { return p >= 0x10000; }

// The segment and offset DOS gets for a buffer: see the top of this file.
void PointBuffer(DosRegs& r, const void* buffer) {
  uintptr_t p = reinterpret_cast<uintptr_t>(buffer);
  if (IsBlock(p)) r.DS = static_cast<uint16_t>(p >> 16);
  r.DX = static_cast<uint16_t>(p);
}

// Handle 1 is standard output, wherever DOS redirected it.
constexpr uint16_t StdIn = 0;
constexpr uint16_t StdOut = 1;

DosError ReadByte(uint16_t handle, char& c, uint16_t& got) {
  DosRegs r;
  r.AX = 0x3F00;
  r.BX = handle;
  r.CX = 1;
  r.DX = Offset(&c);
  DosError err = DosCall(r);
  got = err ? 0 : r.AX;
  return err;
}

bool OutputIsDevice;
bool Changed;
// The current drive (0 = A:) as last selected or read; only ChangeDir
// changes it. 0xFF: not known yet.
uint8_t KnownDrive = 0xFF;

DosError WriteStdOut(const char* data, uint16_t length) {
  if (length == 0) return DosErr::None;  // 40h with CX = 0 would truncate a redirected file
  DosRegs r;
  r.AX = 0x4000;
  r.BX = StdOut;
  r.CX = length;
  r.DX = Offset(data);
  if (DosCall(r) != 0 || r.AX != length) return DosErr::DiskWrite;
  return DosErr::None;
}

// The length is taken before the write: a Ctrl-C during it cannot make the
// handler write the same text again.
DosError FlushOutput() {
  uint16_t length = PendingLength;
  PendingLength = 0;
  return WriteStdOut(PendingOutput, length);
}

void BeforeChange(bool creation) {
  bool flush = !Changed || creation || OutputIsDevice;
  Changed = true;
  if (flush && FlushOutput() != DosErr::None) TheDosPlatform.RunError(DosErr::DiskWrite, __builtin_return_address(0));
}

DosError Seek(uint16_t handle, uint8_t whence, uint32_t position, uint32_t& result) {
  DosRegs r;
  r.AX = static_cast<uint16_t>(0x4200 | whence);
  r.BX = handle;
  r.CX = static_cast<uint16_t>(position >> 16);
  r.DX = static_cast<uint16_t>(position);
  DosError err = DosCall(r);
  result = err ? 0 : (static_cast<uint32_t>(r.DX) << 16) | r.AX;
  return err;
}

// The disk transfer area stays where it was last put: only this program moves it.
uint16_t TransferArea;

void SetTransferArea(SearchRec& rec) {
  if (TransferArea == Offset(rec.Private)) return;
  TransferArea = Offset(rec.Private);
  DosRegs r;
  r.AX = 0x1A00;
  r.DX = Offset(rec.Private);
  DosCall(r);
}

// The disk transfer area after a find holds the name (zero-terminated) at
// 30; the time, date and size before it only the source check reads.
void TakeFound(SearchRec& rec) {
  const uint8_t* dta = rec.Private;
  rec.Name.Clear();
  for (uint8_t i = 30; i < 43 && dta[i] != 0; ++i) rec.Name.Append(static_cast<char>(dta[i]));
}

// The largest free DOS block, in bytes.
uint32_t LargestFree() {
  DosRegs r;
  r.AX = 0x4800;
  r.BX = 0xFFFF;
  if (DosCall(r) == 0) {
    // A whole megabyte cannot be free in real mode; give it back all the same.
    DosRegs f;
    f.AX = 0x4900;
    f.ES = r.AX;
    DosCall(f);
    return 0;
  }
  return static_cast<uint32_t>(r.BX) << 4;
}

// An upper-case "X:\..." name of a path as DOS resolves it (int 21h 60h):
// drive, directories and name made canonical, whatever the spelling.
//
// FreeDOS spends some 7,000 instructions on one, and a move asks for the
// true names of both its paths. DOS resolves the directories of a path
// (SUBST, JOIN, a network drive, "." and "..") and copies its last name,
// upper-cased, unless that name is a device's. So the true name of a plain
// file name in a directory is the directory's true name, "\" and the name:
// the directory's is learned from the first true name DOS gives for a file
// in it. Only a directory spelled from its drive's root is learned, since
// nothing a run does changes what such a path resolves to (another spelling
// depends on the current directory); every other path goes to DOS.
struct KnownDirectory {
  char Path[LongestName];  // as given, through its last "\"
  uint8_t PathLength;      // 0: nothing kept
  char Name[128];          // its true name, without a closing "\"
  uint8_t NameLength;
};
constexpr uint8_t KnownDirectoryCount = 4;
KnownDirectory KnownDirectories[KnownDirectoryCount];
uint8_t OldestKnownDirectory;

void ForgetDirectories() {
  for (KnownDirectory& known : KnownDirectories) known.PathLength = 0;
}

KnownDirectory* FindKnownDirectory(TextRef dir) {
  for (KnownDirectory& known : KnownDirectories)
    if (known.PathLength == dir.Length && __builtin_memcmp(known.Path, dir.Data, dir.Length) == 0) return &known;
  return nullptr;
}

// The character devices, by the 8-byte blank-padded names of their headers:
// a last name whose part before any "." is one of them is that device in
// every directory. Read once from DOS's chain of device headers, which starts
// with the NUL device at 22h into the list of lists (DOS 3.1 on); a chain
// that cannot be read whole leaves every true name to DOS.
constexpr uint8_t MaxDevices = 32;
char DeviceNames[MaxDevices][8];
uint8_t DeviceCount;
uint32_t DeviceInitials;  // bit (c & 31) for each device name's first character c
enum class DeviceList : uint8_t { NotRead, Read, Unknown };
DeviceList Devices = DeviceList::NotRead;
uint16_t DosVersion;  // major * 256 + minor, asked at start

DeviceList ReadDeviceNames() {
  if (DosVersion < 0x030A) return DeviceList::Unknown;
  DosRegs r;
  r.AX = 0x5200;
  DosCall(r);
  uint16_t segment = r.ES, offset = static_cast<uint16_t>(r.BX + 0x22);
  for (uint8_t headers = 0; offset != 0xFFFF; ++headers) {
    if (headers == 255) return DeviceList::Unknown;
    if (PeekFarWord(segment, static_cast<uint16_t>(offset + 4)) & 0x8000) {
      if (DeviceCount == MaxDevices) return DeviceList::Unknown;
      char* name = DeviceNames[DeviceCount++];
      for (uint8_t i = 0; i < 8; ++i) name[i] = static_cast<char>(PeekFar(segment, static_cast<uint16_t>(offset + 10 + i)));
      DeviceInitials |= 1ul << (name[0] & 31);
    }
    uint16_t next = PeekFarWord(segment, offset);
    segment = PeekFarWord(segment, static_cast<uint16_t>(offset + 2));
    offset = next;
  }
  return DeviceList::Read;
}

bool IsDeviceName(TextRef base) {
  if ((DeviceInitials & (1ul << (base.Data[0] & 31))) == 0) return false;
  for (uint8_t d = 0; d < DeviceCount; ++d) {
    uint8_t i = 0;
    while (i < 8 && DeviceNames[d][i] == (i < base.Length ? base.Data[i] : ' ')) ++i;
    if (i == 8) return true;
  }
  return false;
}

bool IsPlainNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  for (const char* p = "!#$%&'()-@^_`{}~"; *p != 0; ++p)
    if (c == *p) return true;
  return false;
}

// A name DOS copies as it is: 1 to 8 plain characters, then at most one "."
// and 1 to 3 of them, upper case already, and no device's name. Anything
// else (a wildcard, ".", "..", a trailing dot, a blank, lower case, a byte
// above 127 that a code page may fold) is left to DOS.
bool IsPlainFileName(TextRef name) {
  uint8_t dot = 0;
  while (dot < name.Length && name.Data[dot] != '.') ++dot;
  uint8_t ext = dot < name.Length ? static_cast<uint8_t>(name.Length - dot - 1) : 0;
  if (dot == 0 || dot > 8 || ext > 3 || (dot < name.Length && ext == 0)) return false;
  for (uint8_t i = 0; i < name.Length; ++i)
    if (i != dot && !IsPlainNameChar(name.Data[i])) return false;
  if (Devices == DeviceList::NotRead) Devices = ReadDeviceNames();
  return Devices == DeviceList::Read && !IsDeviceName(TextRef(name.Data, dot));
}

// A move asks for the true name of its target three times and of its source
// once: the last two answers are kept too. A change of the current drive or
// directory (ChangeDir) forgets them, since a path may be relative.
struct KnownTrueName {
  char Path[LongestName];
  uint8_t PathLength;  // 0: nothing kept
  char Name[128];
  uint8_t NameLength;
};
KnownTrueName KnownTrueNames[2];
uint8_t OlderTrueName;

void ForgetTrueNames() { KnownTrueNames[0].PathLength = KnownTrueNames[1].PathLength = 0; }

// The length of the true name written to out; 0 when DOS gives none.
uint8_t ResolveTrueName(TextRef path, char (&out)[128]) {
  uint8_t cut = path.Length;
  while (cut != 0 && path.Data[cut - 1] != '\\') --cut;
  TextRef dir(path.Data, cut), name(path.Data + cut, static_cast<uint8_t>(path.Length - cut));
  bool composable = cut >= 3 && path.Data[1] == ':' && path.Data[2] == '\\' && IsPlainFileName(name);
  if (composable) {
    const KnownDirectory* known = FindKnownDirectory(dir);
    if (known != nullptr && known->NameLength + 1u + name.Length < sizeof out) {
      char* at = out;
      __builtin_memcpy(at, known->Name, known->NameLength);
      at += known->NameLength;
      *at++ = '\\';
      __builtin_memcpy(at, name.Data, name.Length);
      at[name.Length] = '\0';
      return static_cast<uint8_t>(at + name.Length - out);
    }
  }
  AsciiZ z(path);
  DosRegs r;
  r.AX = 0x6000;
  r.SI = z.Address();
  r.DI = Offset(out);
  if (DosCall(r) != DosErr::None) return 0;
  // Learned only from an answer that ends in "\" and the name as given.
  uint8_t length = 0;
  while (length < sizeof out - 1 && out[length] != '\0') ++length;
  if (composable && length > name.Length && out[length - name.Length - 1] == '\\' &&
      __builtin_memcmp(out + length - name.Length, name.Data, name.Length) == 0) {
    KnownDirectory& kept = KnownDirectories[OldestKnownDirectory];
    OldestKnownDirectory = static_cast<uint8_t>((OldestKnownDirectory + 1) % KnownDirectoryCount);
    __builtin_memcpy(kept.Path, dir.Data, dir.Length);
    kept.PathLength = dir.Length;
    kept.NameLength = static_cast<uint8_t>(length - name.Length - 1);
    __builtin_memcpy(kept.Name, out, kept.NameLength);
  }
  return length;
}

bool TrueName(TextRef path, char (&out)[128]) {
  if (path.Length > LongestName) return false;
  for (const KnownTrueName& known : KnownTrueNames) {
    if (known.PathLength != 0 && known.PathLength == path.Length &&
        __builtin_memcmp(known.Path, path.Data, path.Length) == 0) {
      __builtin_memcpy(out, known.Name, known.NameLength + 1u);
      return true;
    }
  }
  uint8_t length = ResolveTrueName(path, out);
  if (length == 0) return false;
  KnownTrueName& kept = KnownTrueNames[OlderTrueName];
  OlderTrueName ^= 1;
  __builtin_memcpy(kept.Path, path.Data, path.Length);
  kept.PathLength = path.Length;
  __builtin_memcpy(kept.Name, out, length + 1u);
  kept.NameLength = length;
  return true;
}

bool SameTrueName(const char (&a)[128], const char (&b)[128]) {
  for (uint8_t i = 0; i < sizeof a; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) break;
  }
  return true;
}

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

bool PlacedName(TextRef path, bool set) {
  char name[128];
  return TrueName(path, name) && FilterHolds(PlacedFilter, PlacedBits - 1, name, set);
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

// The true name's directory, through its last "\\".
uint8_t DirectoryLength(const char* trueName) {
  uint8_t length = 0;
  for (uint8_t i = 0; trueName[i] != '\0'; ++i)
    if (trueName[i] == '\\') length = static_cast<uint8_t>(i + 1);
  return length;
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

void AppendHex4(LongText& line, uint16_t value) {
  for (int shift = 12; shift >= 0; shift -= 4) {
    uint8_t digit = static_cast<uint8_t>((value >> shift) & 0xF);
    line.Append(static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10));
  }
}

DosError Rename(TextRef from, TextRef to) {
  AsciiZ oldName(from), newName(to);
  if (!oldName.Fits || !newName.Fits) return DosErr::PathNotFound;
  BeforeChange(false);
  Changing(from);
  Appearing(to);
  DosRegs r;
  r.AX = 0x5600;
  r.DX = oldName.Address();
  r.DI = newName.Address();
  return DosCall(r);
}

// The program's own temporaries are named TVX$nnnn.$$$: a name users do not
// make. One copy is written at a time, in the root of its target's drive
// (CreateTemporary says why); a replacement sets the old file aside beside
// it under another number.
PathText TempName;
uint16_t TempNumber;

void NextTempBeside(TextRef path, PathText& out) {
  LongText name(TextRef(path.Data, static_cast<uint8_t>(path.Length - LastPart(path).Length)));
  name.Append("TVX$");
  AppendHex4(name, TempNumber++);
  name.Append(".$$$");
  out.Set(name);
}

// Flushes every buffer DOS holds (and a disk cache that watches for it).
void DiskReset() {
  DosRegs r;
  r.AX = 0x0D00;
  DosCall(r);
}

// Commit file (68h) came with DOS 3.3; the version is asked once, at start.
bool CanCommit = false;

uint16_t ReadDosVersion() {
  DosRegs r;
  r.AX = 0x3000;
  DosCall(r);
  return static_cast<uint16_t>((r.AX << 8) | (r.AX >> 8));  // AL major, AH minor
}

}  // namespace

void DosPlatform::Start() {
  uint16_t psp = ProgramSegment();
  uint8_t length = PeekFar(psp, 0x80);
  if (length > 127) length = 127;
  Tail.Clear();
  for (uint8_t i = 0; i < length; ++i) Tail.Append(static_cast<char>(PeekFar(psp, static_cast<uint16_t>(0x81 + i))));

  // IOCTL "get device information": bit 7 set for a device, clear for a file.
  DosRegs device;
  device.AX = 0x4400;
  device.BX = StdOut;
  OutputIsDevice = DosCall(device) != DosErr::None || (device.DX & 0x80) != 0;
  DosVersion = ReadDosVersion();
  CanCommit = DosVersion >= 0x031E;

  // The environment block: "NAME=value" strings each ended by a zero byte,
  // a zero byte after the last, a word count of further strings (1 from DOS
  // 3 on), then the program's full path.
  uint16_t env = PeekFarWord(psp, 0x2C);
  ProgramPath.Clear();
  if (env == 0) return;
  uint16_t at = 0;
  if (PeekFar(env, 0) != 0) {
    while (at < 0x7FFE && !(PeekFar(env, at) == 0 && PeekFar(env, static_cast<uint16_t>(at + 1)) == 0)) ++at;
    ++at;
  }
  ++at;
  if (PeekFarWord(env, at) == 0) return;
  at = static_cast<uint16_t>(at + 2);
  for (char c; (c = static_cast<char>(PeekFar(env, at))) != 0 && ProgramPath.Length < ProgramPath.Max; ++at)
    ProgramPath.Append(c);
}

// Parameters are the runs of characters above code 32: no quoting, as DOS
// itself splits a command tail.
namespace {
bool IsParamChar(char c) { return static_cast<uint8_t>(c) > 32; }
}  // namespace

uint8_t DosPlatform::ParamCount() {
  uint8_t count = 0;
  for (uint8_t i = 1; i <= Tail.Length; ++i)
    if (IsParamChar(Tail.At(i)) && (i == 1 || !IsParamChar(Tail.At(static_cast<uint8_t>(i - 1))))) ++count;
  return count;
}

void DosPlatform::ParamStr(uint8_t index, LongText& out) {
  out.Clear();
  if (index == 0) {
    out.Set(ProgramPath);
    return;
  }
  uint8_t count = 0;
  for (uint8_t i = 1; i <= Tail.Length; ++i) {
    if (!IsParamChar(Tail.At(i))) continue;
    if (i == 1 || !IsParamChar(Tail.At(static_cast<uint8_t>(i - 1)))) ++count;
    if (count == index) out.Append(Tail.At(i));
    if (count > index) return;
  }
}

DosError DosPlatform::Write(TextRef text) {
  if (PendingLength + text.Length > PendingCapacity)
    if (DosError err = FlushOutput()) return err;
  __builtin_memcpy(PendingOutput + PendingLength, text.Data, text.Length);
  PendingLength = static_cast<uint16_t>(PendingLength + text.Length);
  return DosErr::None;
}

DosError DosPlatform::ReadAnswer(char& answer) {
  if (DosError err = FlushOutput()) return err;
  ForgetNames();
  char c = 0;
  uint16_t got = 0;
  if (DosError err = ReadByte(StdIn, c, got)) return err;
  if (got == 0) {
    answer = 26;
    return DosErr::None;
  }
  answer = c;
  // The rest of the line, through its line feed, is not part of the answer.
  while (c != '\n') {
    if (DosError err = ReadByte(StdIn, c, got)) return err;
    if (got == 0) break;
  }
  return DosErr::None;
}

char DosPlatform::CurrentDrive() {
  DosRegs r;
  r.AX = 0x1900;
  DosCall(r);
  KnownDrive = static_cast<uint8_t>(r.AX);
  return static_cast<char>('A' + KnownDrive);
}

void DosPlatform::CurrentDir(uint8_t drive, PathText& out) {
  char letter = drive == 0 ? CurrentDrive() : static_cast<char>('A' + drive - 1);
  out.Clear();
  out.Append(letter);
  out.Append(":\\");
  char dir[64];
  DosRegs r;
  r.AX = 0x4700;
  r.DX = drive;
  r.SI = Offset(dir);
  if (DosCall(r) != 0) return;
  for (uint8_t i = 0; i < sizeof dir && dir[i] != 0; ++i) out.Append(dir[i]);
}

DosError DosPlatform::ChangeDir(TextRef path) {
  if (path.IsEmpty()) return DosErr::None;
  ForgetTrueNames();
  if (path.Length >= 2 && path.At(2) == ':') {
    char letter = UpperCase(path.At(1));
    if (letter < 'A' || letter > 'Z') return DosErr::InvalidDrive;
    uint8_t wanted = static_cast<uint8_t>(letter - 'A');
    // 0Eh reports nothing: whether the drive was taken shows in 19h.
    if (wanted != KnownDrive) {
      DosRegs select;
      select.AX = 0x0E00;
      select.DX = wanted;
      DosCall(select);
      if (CurrentDrive() != letter) return DosErr::InvalidDrive;
    }
    if (path.Length == 2) return DosErr::None;
  }
  return CallWithName(0x3B00, path);
}

DosError DosPlatform::MakeDir(TextRef path) {
  BeforeChange(false);
  Appearing(path);
  // A network drive's redirector may resolve a path anew once it names a
  // directory: the directories are learned again.
  ForgetDirectories();
  return CallWithName(0x3900, path);
}

DosError DosPlatform::DeleteFile(TextRef path) {
  BeforeChange(false);
  Changing(path);
  return CallWithName(0x4100, path);
}

DosError DosPlatform::RenameFile(TextRef from, TextRef to) {
  DosError err = Rename(from, to);
  if (err == 0) PlacedName(to, true);
  return err;
}

DosError DosPlatform::ReplaceFile(TextRef from, TextRef to) {
  uint8_t attr;
  DosError err = GetAttributes(to, attr);
  if (err == DosErr::FileNotFound) return RenameFile(from, to);
  if (err != 0) return err;
  if (attr & (DosAttr::ReadOnly | DosAttr::Directory | DosAttr::VolumeLabel)) return DosErr::AccessDenied;
  // The old file is set aside, the new one renamed in, and only then is the
  // old one deleted: at every moment each file is on the disk under a name.
  PathText aside;
  for (uint8_t tries = 0; tries < 8; ++tries) {
    NextTempBeside(to, aside);
    if ((err = Rename(to, aside)) != DosErr::AccessDenied) break;
  }
  if (err != 0) return err;
  if ((err = RenameFile(from, to)) != 0) {
    Rename(aside, to);
    return err;
  }
  DeleteFile(aside);
  return DosErr::None;
}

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

DosError DosPlatform::FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) {
  SetTransferArea(rec);
  DosError err = CallWithName(0x4E00, pattern, attr);
  if (err == DosErr::None) TakeFound(rec);
  return err;
}

DosError DosPlatform::FindNext(SearchRec& rec) {
  SetTransferArea(rec);
  DosRegs r;
  r.AX = 0x4F00;
  DosError err = DosCall(r);
  if (err == DosErr::None) TakeFound(rec);
  return err;
}

bool DosPlatform::SameFile(TextRef first, TextRef second) {
  char a[128], b[128];
  if (!TrueName(first, a) || !TrueName(second, b) || !SameTrueName(a, b)) return false;
  // One name, but only a file that is there is "the same file".
  uint8_t attr;
  return GetAttributes(first, attr) == 0 && (attr & (DosAttr::Directory | DosAttr::VolumeLabel)) == 0;
}

bool DosPlatform::PlacedThisRun(TextRef path) {
  uint8_t attr;
  return PlacedName(path, false) && GetAttributes(path, attr) == 0;
}

DosError DosPlatform::OpenFile(TextRef path, FileHandle& file) {
  AsciiZ z(path);
  if (!z.Fits) return DosErr::PathNotFound;
  DosRegs r;
  r.AX = 0x3D02;  // read and write
  r.DX = z.Address();
  DosError err = DosCall(r);
  if (err == 0) file.Value = r.AX;
  return err;
}

DosError DosPlatform::CreateTemporary(TextRef target, FileHandle, FileHandle& file) {
  // Refused as a creation over the target would be: a directory, or a file
  // that cannot be opened for writing.
  uint8_t attr;
  DosError err = GetAttributes(target, attr);
  if (err == 0) {
    if (attr & (DosAttr::Directory | DosAttr::VolumeLabel)) return DosErr::AccessDenied;
    FileHandle probe;
    if ((err = OpenFile(target, probe)) != 0) return err;
    CloseFile(probe);
  }
  // The copy is written in the root of the target's drive, and the rename
  // moves it into the target's directory. DOS searches a directory from its
  // start to create a file there (for the name, then for a free entry), to
  // set its attributes and to find it for the rename: in the root those
  // searches are short, where a wildcard run's target directory grows by a
  // file each time. A root that cannot take it (a full root directory) has
  // it written beside the target.
  char name[128];
  bool inRoot = TrueName(target, name) && name[1] == ':' && DirectoryLength(name) > 3;
  for (;;) {
    for (uint8_t tries = 0; tries < 8; ++tries) {
      NextTempBeside(inRoot ? TextRef(name, 3) : target, TempName);
      AsciiZ z(TempName);
      BeforeChange(true);
      Appearing(TempName);
      DosRegs r;
      r.AX = 0x5B00;  // create a new file: never one that exists
      r.CX = DosAttr::Hidden;  // no listing shows it while it is written
      r.DX = z.Address();
      if ((err = DosCall(r)) == 0) {
        file.Value = r.AX;
        return DosErr::None;
      }
      if (err != 80) break;  // 80: the file exists
    }
    if (!inRoot) return err;
    inRoot = false;
  }
}

DosError DosPlatform::KeepTemporary(FileHandle file, TextRef target) {
  // The copy's data and its directory entry reach the disk before its name
  // changes; after the change, the names reach it before the source goes.
  DosRegs r;
  r.BX = file.Value;
  bool commit = CanCommit;
  if (commit) {
    r.AX = 0x6800;
    DosCall(r);
  }
  DosError err = CloseFile(file);
  if (!commit) DiskReset();
  BeforeChange(false);
  Changing(TempName);
  if (err == 0) err = CallWithName(0x4301, TempName, DosAttr::Archive);
  if (err == 0) err = ReplaceFile(TempName, target);
  DiskReset();
  if (err != 0) DeleteFile(TempName);
  return err;
}

DosError DosPlatform::DiscardTemporary(FileHandle file) {
  DosError err = CloseFile(file);
  if (err == 0) err = DeleteFile(TempName);
  return err;
}

bool DosPlatform::StillAsOpened(TextRef path, FileHandle file) {
  // The name must still give the size and date of the file that was read:
  // true names cannot see every alias (two mounts of one directory). The
  // find leaves time, date and size at 22, 24 and 26 of its transfer area.
  SearchRec rec;
  uint32_t size, stamp;
  if (FindFirst(path, DosAttr::Hidden | DosAttr::System, rec) != 0 || FileSize(file, size) != 0 ||
      GetFileTime(file, stamp) != 0)
    return false;
  // Time then date, little-endian, is the packed stamp's own shape.
  uint32_t foundStamp, foundSize;
  __builtin_memcpy(&foundStamp, rec.Private + 22, 4);
  __builtin_memcpy(&foundSize, rec.Private + 26, 4);
  return foundSize == size && foundStamp == stamp;
}

DosError DosPlatform::ReadFile(FileHandle file, void* buffer, uint16_t count, uint16_t& done) {
  DosRegs r;
  r.AX = 0x3F00;
  r.BX = file.Value;
  r.CX = count;
  PointBuffer(r, buffer);
  DosError err = DosCall(r);
  done = err ? 0 : r.AX;
  return err;
}

DosError DosPlatform::WriteFile(FileHandle file, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  if (count == 0) return DosErr::None;  // 40h with CX = 0 would cut the file at its position
  BeforeChange(false);
  DosRegs r;
  r.AX = 0x4000;
  r.BX = file.Value;
  r.CX = count;
  PointBuffer(r, buffer);
  DosError err = DosCall(r);
  if (err == 0) done = r.AX;
  return err;
}

DosError DosPlatform::SeekFile(FileHandle file, uint32_t position) {
  uint32_t at;
  return Seek(file.Value, 0, position, at);
}

DosError DosPlatform::FileSize(FileHandle file, uint32_t& size) {
  // The size is the end's position; the file position is put back after.
  uint32_t here, end, back;
  size = 0;
  if (DosError err = Seek(file.Value, 1, 0, here)) return err;
  if (DosError err = Seek(file.Value, 2, 0, end)) return err;
  if (DosError err = Seek(file.Value, 0, here, back)) return err;
  size = end;
  return DosErr::None;
}

DosError DosPlatform::CloseFile(FileHandle file) {
  DosRegs r;
  r.AX = 0x3E00;
  r.BX = file.Value;
  return DosCall(r);
}

DosError DosPlatform::GetFileTime(FileHandle file, uint32_t& stamp) {
  DosRegs r;
  r.AX = 0x5700;
  r.BX = file.Value;
  DosError err = DosCall(r);
  stamp = err ? 0 : (static_cast<uint32_t>(r.DX) << 16) | r.CX;
  return err;
}

DosError DosPlatform::SetFileTime(FileHandle file, uint32_t stamp) {
  DosRegs r;
  r.AX = 0x5701;
  r.BX = file.Value;
  r.CX = static_cast<uint16_t>(stamp);
  r.DX = static_cast<uint16_t>(stamp >> 16);
  return DosCall(r);
}

void DosPlatform::SetHeapReserve(uint16_t bytes) { HeapReserve = bytes; }

uint32_t DosPlatform::MaxAvail() {
  uint32_t largest = LargestFree();
  if (largest > HeapCeiling) largest = HeapCeiling;
  return largest > HeapReserve ? largest - HeapReserve : 0;
}

DosError DosPlatform::GetMem(uint16_t size, void*& block) {
  block = nullptr;
  if (size > MaxAvail() || BlockCount == MaxBlocks) return DosErr::HeapOverflow;
  uint16_t paragraphs = static_cast<uint16_t>((static_cast<uint32_t>(size) + 15) >> 4);
  if (paragraphs == 0) paragraphs = 1;
  DosRegs r;
  r.AX = 0x4800;
  r.BX = paragraphs;
  if (DosCall(r) != 0) return DosErr::HeapOverflow;
  Blocks[BlockCount++] = {r.AX, paragraphs};
  block = reinterpret_cast<void*>(static_cast<uintptr_t>(r.AX) << 16);
  return DosErr::None;
}

DosError DosPlatform::FreeMem(void* block, uint16_t size) {
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  uint16_t segment = static_cast<uint16_t>(p >> 16);
  uint16_t paragraphs = static_cast<uint16_t>((static_cast<uint32_t>(size) + 15) >> 4);
  if (paragraphs == 0) paragraphs = 1;
  // Only a block this program took, whole, can go back.
  uint8_t i = 0;
  while (i < BlockCount && Blocks[i].Segment != segment) ++i;
  if (!IsBlock(p) || static_cast<uint16_t>(p) != 0 || i == BlockCount || Blocks[i].Paragraphs != paragraphs)
    return DosErr::InvalidPointer;
  DosRegs r;
  r.AX = 0x4900;
  r.ES = segment;
  if (DosCall(r) != 0) return DosErr::InvalidPointer;
  Blocks[i] = Blocks[--BlockCount];
  return DosErr::None;
}

void DosPlatform::Exit(uint8_t code) {
  if (FlushOutput() != DosErr::None) code = DosErr::DiskWrite;
  DosRegs r;
  r.AX = static_cast<uint16_t>(0x4C00 | code);
  for (;;) DosCall(r);
}

// The place is given as Turbo Pascal gives it: the segment relative to the
// program's first (0000, the only one of a .COM) and the offset from the
// image's start, which is the offset in TARVEX.COM. The address in CS, as in
// the linker map and the ELF file, is that offset + 100h.
void DosPlatform::RunError(DosError code, const void* caller) {
  LongText line("Runtime error ");
  line.Append(static_cast<char>('0' + code / 100 % 10));
  line.Append(static_cast<char>('0' + code / 10 % 10));
  line.Append(static_cast<char>('0' + code % 10));
  line.Append(" at 0000:");
  AppendHex4(line, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(caller) - 0x100));
  line.Append(".\r\n");
  FlushOutput();
  WriteStdOut(line.Chars, line.Length);
  Exit(static_cast<uint8_t>(code));
}
