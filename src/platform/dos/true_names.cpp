// True names and devices (true_names.h).
//
// FreeDOS spends some 7,000 instructions on one true name, and a move asks
// for the true names of both its paths. DOS resolves the directories of a
// path (SUBST, JOIN, a network drive, "." and "..") and copies its last name,
// upper-cased, unless that name is a device's. So the true name of a plain
// file name in a directory is the directory's true name, "\" and the name:
// the directory's is learned from the first true name DOS gives for a file
// in it. Only a directory spelled from its drive's root is learned, since
// nothing a run does changes what such a path resolves to (another spelling
// depends on the current directory); every other path goes to DOS.
#include "platform/dos/true_names.h"

#include "base/ascii.h"
#include "platform/dos/asciiz.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/drives.h"
#include "platform/dos/int21.h"
#include "platform/dos/parameters.h"

namespace dos {

namespace {

struct KnownDirectory {
  char Path[LongestName];  // as given, through its last "\"
  uint8_t PathLength;      // 0: nothing kept
  char Name[128];          // its true name, without a closing "\"
  uint8_t NameLength;
};
constexpr uint8_t KnownDirectoryCount = 4;
KnownDirectory KnownDirectories[KnownDirectoryCount];
uint8_t OldestKnownDirectory;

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

DeviceList ReadDeviceNames() {
  if (DosVersion < 0x030A) return DeviceList::Unknown;
  DosRegs r;
  r.AX = 0x5200;
  (void)DosCall(r);  // 52h cannot fail: a chain it does not point to is not read whole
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
    while (i < 8 && DeviceNames[d][i] == (i < base.Length ? UpperCase(base.Data[i]) : ' ')) ++i;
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
// directory forgets them, since a path may be relative, and so does a made
// directory (name_memory.h).
struct KnownTrueName {
  char Path[LongestName];
  uint8_t PathLength;  // 0: nothing kept
  char Name[128];
  uint8_t NameLength;
};
KnownTrueName KnownTrueNames[2];
uint8_t OlderTrueName;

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
  if (!z.Fits) return 0;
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

}  // namespace

void ForgetDirectories() {
  for (KnownDirectory& known : KnownDirectories) known.PathLength = 0;
}

void ForgetTrueNames() { KnownTrueNames[0].PathLength = KnownTrueNames[1].PathLength = 0; }

bool NamesDevice(TextRef path) {
  TextRef name = LastPart(path);
  uint8_t dot = 0;
  while (dot < name.Length && name.Data[dot] != '.') ++dot;
  if (dot == 0) return false;
  if (Devices == DeviceList::NotRead) Devices = ReadDeviceNames();
  return Devices == DeviceList::Read && IsDeviceName(TextRef(name.Data, dot));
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

TextRef ZeroEnded(const char* text) {
  uint8_t length = 0;
  while (text[length] != '\0') ++length;
  return TextRef(text, length);
}

// A true name is in that form already but for the padding and the parts
// that DOS cuts to eight and three characters; of a name as given, only one
// that DOS would neither shorten nor case-map by its code page (letters a to
// z aside) is taken.
[[gnu::noinline]] bool EntryForm(TextRef name, bool trueName, char (&entry)[11]) {
  __builtin_memset(entry, ' ', sizeof entry);
  char *at = entry, *end = entry + 8;
  for (const char *c = name.Data, *stop = name.Data + name.Length; c != stop; ++c) {
    if (*c == '.' && end == entry + 8) {
      at = end;
      end = entry + 11;
    } else if (*c == '.' || *c == '*' || *c == '?' || (!trueName && (at == end || static_cast<uint8_t>(*c) >= 128))) {
      return false;
    } else if (at != end) {
      *at++ = UpperCase(*c);
    }
  }
  return true;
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

uint8_t FoldedName(const char* trueName, char (&key)[FoldedNameSize]) {
  uint8_t length = DirectoryLength(trueName);
  char entry[11];
  if (!EntryForm(ZeroEnded(trueName + length), true, entry)) return 0;
  __builtin_memcpy(key, trueName, length);
  __builtin_memcpy(key + length, entry, sizeof entry);
  key[length + sizeof entry] = '\0';
  return static_cast<uint8_t>(length + sizeof entry);
}

// Their folded forms compared, the directories first: a folded name keeps
// its directory as it is, so only names in one directory are folded (a
// wildcard run compares each source with a target in another).
bool SameTrueName(const char (&a)[128], const char (&b)[128]) {
  uint8_t length = DirectoryLength(a);
  if (__builtin_memcmp(a, b, length) != 0 || DirectoryLength(b) != length) return false;
  char first[11], second[11];
  return EntryForm(ZeroEnded(a + length), true, first) && EntryForm(ZeroEnded(b + length), true, second) &&
         __builtin_memcmp(first, second, sizeof first) == 0;
}

}  // namespace dos

using namespace dos;

bool DosPlatform::SameFile(TextRef first, TextRef second) {
  char a[128], b[128];
  if (!TrueName(first, a) || !TrueName(second, b)) return false;
  // Two letters of one physical drive (a single floppy drive's A: and B:)
  // name one disk: the letters aside, the names decide.
  char letter = b[0];
  b[0] = a[0];
  if (!SameTrueName(a, b) || (letter != a[0] && !OneDrive(a[0], letter))) return false;
  // One name, but only a file that is there is "the same file".
  uint8_t attr;
  return GetAttributes(first, attr) == 0 && (attr & (DosAttr::Directory | DosAttr::VolumeLabel)) == 0;
}
