// Files: opening, creating, reading and writing by handle, their size and
// time, and the directory searches (find first, find next) with the disk
// transfer area they fill.
#include "platform/dos/asciiz.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/drives.h"
#include "platform/dos/heap.h"
#include "platform/dos/int21.h"
#include "platform/dos/name_memory.h"
#include "platform/dos/true_names.h"

namespace dos {

DosError CallWithName(uint16_t ax, TextRef name, uint16_t cx) {
  AsciiZ z(name);
  if (!z.Fits) return DosErr::PathNotFound;
  DosRegs r;
  r.AX = ax;
  r.CX = cx;
  r.DX = z.Address();
  return DosCall(r);
}

}  // namespace dos

using namespace dos;

namespace {

// The segment and offset DOS gets for a buffer: a heap block as
// segment:0000 (heap.h), anything else as DS:offset.
void PointBuffer(DosRegs& r, const void* buffer) {
  uintptr_t p = reinterpret_cast<uintptr_t>(buffer);
  if (IsBlock(p)) {
    r.DS = static_cast<uint16_t>(p >> 16);
    r.DX = static_cast<uint16_t>(p);
  } else {
    r.DX = Offset(buffer);
  }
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

// A device's name names no file: opened, it would be read as the device.
// The file that is standard output grows while it would be copied: it is
// neither moved nor replaced.
DosError Open(uint16_t ax, TextRef path, FileHandle& file) {
  AsciiZ z(path);
  if (!z.Fits) return DosErr::PathNotFound;
  if (NamesDevice(path)) return DosErr::FileNotFound;
  DosRegs r;
  r.AX = ax;
  r.DX = z.Address();
  DosError err = DosCall(r);
  if (err != 0) return err;
  file.Value = r.AX;
  if (OutputIsFile() && OneEntry(1, file.Value, false)) {
    (void)TheDosPlatform.CloseFile(file);  // opened only to be looked at
    return DosErr::SharingViolation;
  }
  return DosErr::None;
}

}  // namespace

namespace dos {

bool IsStandardOutput(TextRef path) {
  // Opened only when its name is the output's.
  char entry[11];
  if (!OutputIsFile() || !EntryForm(LastPart(path), false, entry) || !EntryNamed(1, entry)) return false;
  FileHandle file;
  DosError err = Open(0x3D00, path, file);
  // A handle opened only to be asked about: its close has nothing to lose.
  if (err == DosErr::None) (void)TheDosPlatform.CloseFile(file);
  return err == DosErr::SharingViolation;
}

}  // namespace dos

namespace {

// The disk transfer area stays where it was last put: only this program moves it.
uint16_t TransferArea;

void SetTransferArea(SearchRec& rec) {
  if (TransferArea == Offset(rec.Private)) return;
  TransferArea = Offset(rec.Private);
  DosRegs r;
  r.AX = 0x1A00;
  r.DX = Offset(rec.Private);
  (void)DosCall(r);  // 1Ah cannot fail
}

// The disk transfer area after a find holds the name (zero-terminated) at
// 30; the time, date and size before it only the source check reads.
void TakeFound(SearchRec& rec) {
  const uint8_t* dta = rec.Private;
  rec.Name.Clear();
  for (uint8_t i = 30; i < 43 && dta[i] != 0; ++i) rec.Name.Append(static_cast<char>(dta[i]));
}

}  // namespace

DosError DosPlatform::DeleteFile(TextRef path) {
  BeforeChange(false);
  Forget(NameEvent::Changed, path);
  return CallWithName(0x4100, path);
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

DosError DosPlatform::OpenFile(TextRef path, FileHandle& file) {
  return Open(0x3D02, path, file);  // read and write
}

bool DosPlatform::StillAsOpened(TextRef path, FileHandle file) {
  // The name must still give the file that was read, as it was: true names
  // cannot see every alias (two mounts of one directory, a second letter of
  // one drive). Where DOS's file table can be read, the name opened again
  // is the same directory entry, with the same first cluster, size and
  // date: a copy that took the name has clusters of its own.
  if (InFileTable(file.Value)) {
    FileHandle now;
    if (Open(0x3D00, path, now) != 0) return false;
    bool same = OneEntry(now.Value, file.Value, true);
    (void)CloseFile(now);  // opened for reading only: its close has nothing to lose
    return same;
  }
  // Otherwise the size and date: the find leaves time, date and size at 22,
  // 24 and 26 of its transfer area.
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
  // Not a byte of a copy onto another diskette than its own.
  if (DisketteChanged(file.Value)) return DosErr::WriteFault;
  BeforeChange(false);
  DosRegs r;
  r.AX = 0x4000;
  r.BX = file.Value;
  r.CX = count;
  PointBuffer(r, buffer);
  DosError err = DosCall(r);
  if (err != 0) return err;
  done = r.AX;
  SettleOnDiskette(file.Value);
  return DosErr::None;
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
