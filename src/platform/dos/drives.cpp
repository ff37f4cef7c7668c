// Drives and the open files' table entries (drives.h).
#include "platform/dos/drives.h"

#include "platform/dos/int21.h"
#include "platform/dos/parameters.h"

namespace dos {

namespace {

// IOCTL 440Eh: the letter (1 = A:) last used for a drive that DOS serves
// under several letters, 0 for a drive with one letter; false where the
// drive's driver keeps no such map.
bool MappedLetter(char letter, uint8_t& mapped) {
  DosRegs r;
  r.AX = 0x440E;
  r.BX = static_cast<uint16_t>(letter - '@');
  bool known = DosCall(r) == DosErr::None;
  mapped = static_cast<uint8_t>(r.AX);
  return known;
}

// 6900h: the volume serial of the disk in the drive (DOS 4 on); false where
// DOS gives none, as for a drive without a disk.
bool VolumeSerial(char letter, uint32_t& serial) {
  uint8_t info[25] = {};  // information level, serial, label, file system type
  DosRegs r;
  r.AX = 0x6900;
  r.BX = static_cast<uint16_t>(letter - '@');
  r.DX = Offset(info);
  if (DosCall(r) != DosErr::None) return false;
  __builtin_memcpy(&serial, info + 2, 4);
  return true;
}

// IOCTL 4408h: 0 for a drive whose disks can be taken out. A run copies
// to one drive: the last answer is kept.
char AskedRemovable;
bool LastRemovable;

bool Removable(char letter) {
  if (letter != AskedRemovable) {
    DosRegs r;
    r.AX = 0x4408;
    r.BX = static_cast<uint16_t>(letter - '@');
    LastRemovable = DosCall(r) == DosErr::None && r.AX == 0;
    AskedRemovable = letter;
  }
  return LastRemovable;
}

char WatchedDrive;  // 0: no diskette watched
uint16_t WatchedHandle;
bool WatchedChanged;
uint32_t WatchedSerial;

// The entry of a handle in the system file table (DOS 4 on, 3Bh bytes
// each): the job file table in the PSP gives its number, the list of lists
// the chain of tables. Its drive is at 05h, its starting cluster, time,
// date and size from 0Bh to 14h, the sector and index of its directory
// entry and its name from 1Bh to 2Ah. An entry that is not in use (no
// reference, no name) is a table that DOS does not keep, as in DOSBox.
constexpr uint16_t EntrySize = 0x3B;
// The chain's first table, from the list of lists once: it never moves.
uint16_t FirstTableSegment, FirstTableOffset;

bool FileEntry(uint16_t handle, uint16_t& segment, uint16_t& offset) {
  if (DosVersion < 0x0400) return false;
  uint16_t psp = ProgramSegment();
  if (handle >= PeekFarWord(psp, 0x32)) return false;
  uint16_t index = PeekFar(PeekFarWord(psp, 0x36), static_cast<uint16_t>(PeekFarWord(psp, 0x34) + handle));
  if (index == 0xFF) return false;
  if (FirstTableSegment == 0) {
    DosRegs r;
    r.AX = 0x5200;
    (void)DosCall(r);  // 52h cannot fail
    FirstTableOffset = PeekFarWord(r.ES, static_cast<uint16_t>(r.BX + 4));
    FirstTableSegment = PeekFarWord(r.ES, static_cast<uint16_t>(r.BX + 6));
  }
  segment = FirstTableSegment;
  offset = FirstTableOffset;
  while (offset != 0xFFFF) {
    uint16_t count = PeekFarWord(segment, static_cast<uint16_t>(offset + 4));
    if (index < count) {
      offset = static_cast<uint16_t>(offset + 6 + index * EntrySize);
      return PeekFarWord(segment, offset) != 0 && PeekFar(segment, static_cast<uint16_t>(offset + 0x20)) > ' ';
    }
    index = static_cast<uint16_t>(index - count);
    uint16_t next = PeekFarWord(segment, offset);
    segment = PeekFarWord(segment, static_cast<uint16_t>(offset + 2));
    offset = next;
  }
  return false;
}

bool SameBytes(uint16_t segA, uint16_t offA, uint16_t segB, uint16_t offB, uint8_t from, uint8_t to) {
  for (uint8_t i = from; i <= to; ++i)
    if (PeekFar(segA, static_cast<uint16_t>(offA + i)) != PeekFar(segB, static_cast<uint16_t>(offB + i))) return false;
  return true;
}

bool SharedDrive(char first, char second) {
  // The map names one letter for both when they share a drive.
  uint8_t a, b;
  bool mappedA = MappedLetter(first, a), mappedB = MappedLetter(second, b);
  if (mappedA && mappedB) return a != 0 && a == b;
  if ((mappedA && a == 0) || (mappedB && b == 0)) return false;
  // Where the map says nothing, the disk in them does: one serial (a
  // diskette copied whole has its original's, and is refused the same way).
  uint32_t serialA, serialB;
  return VolumeSerial(first, serialA) && VolumeSerial(second, serialB) && serialA == serialB;
}

// A wildcard run asks about the same two letters for each of its files.
char AskedFirst, AskedSecond;
bool AskedShared;

}  // namespace

bool OneDrive(char first, char second) {
  if (first == second) return true;
  if (first != AskedFirst || second != AskedSecond) {
    AskedShared = SharedDrive(first, second);
    AskedFirst = first;
    AskedSecond = second;
  }
  return AskedShared;
}

void DiskReset() {
  DosRegs r;
  r.AX = 0x0D00;
  (void)DosCall(r);  // 0Dh reports nothing
}

void WatchDiskette(char letter, uint16_t handle) {
  WatchedHandle = handle;
  WatchedChanged = false;
  WatchedDrive = Removable(letter) && VolumeSerial(letter, WatchedSerial) ? letter : 0;
}

bool DisketteChanged(uint16_t handle) {
  if (WatchedDrive == 0 || handle != WatchedHandle) return false;
  uint32_t serial;
  if (!WatchedChanged) WatchedChanged = !VolumeSerial(WatchedDrive, serial) || serial != WatchedSerial;
  return WatchedChanged;
}

void SettleOnDiskette(uint16_t handle) {
  if (WatchedDrive == 0 || handle != WatchedHandle) return;
  DosRegs r;
  r.AX = 0x6800;
  r.BX = handle;
  // A commit that fails leaves the file's state with DOS, as without one:
  // the close, which writes it too, reports the failure.
  (void)DosCall(r);
}

bool InFileTable(uint16_t handle) {
  uint16_t segment, offset;
  return FileEntry(handle, segment, offset);
}

bool OneEntry(uint16_t first, uint16_t second, bool sameState) {
  uint16_t segA, offA, segB, offB;
  if (!FileEntry(first, segA, offA) || !FileEntry(second, segB, offB)) return false;
  if (((PeekFar(segA, static_cast<uint16_t>(offA + 5)) ^ PeekFar(segB, static_cast<uint16_t>(offB + 5))) & 0xBF) != 0)
    return false;  // a device (bit 7), or another drive (bits 0 to 5)
  return SameBytes(segA, offA, segB, offB, 0x1B, 0x2A) && (!sameState || SameBytes(segA, offA, segB, offB, 0x0B, 0x14));
}

bool EntryNamed(uint16_t handle, const char (&entry)[11]) {
  uint16_t segment, offset;
  if (!FileEntry(handle, segment, offset)) return false;
  for (uint8_t i = 0; i < sizeof entry; ++i)
    if (PeekFar(segment, static_cast<uint16_t>(offset + 0x20 + i)) != static_cast<uint8_t>(entry[i])) return false;
  return true;
}

void ForgetHandle(uint16_t handle) {
  uint16_t psp = ProgramSegment();
  if (handle < PeekFarWord(psp, 0x32))
    PokeFar(PeekFarWord(psp, 0x36), static_cast<uint16_t>(PeekFarWord(psp, 0x34) + handle), 0xFF);
}

}  // namespace dos
