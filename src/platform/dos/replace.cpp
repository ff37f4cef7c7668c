// Temporaries and replacement: the copy written under a name of the
// program's own and given its name once complete, and a file put in the
// place of another without a moment when either is on no name.
//
// The program's own temporaries are named TVX$nnnn.$$$: a name users do not
// make. One copy is written at a time, in the root of its target's drive
// (CreateTemporary says why); a replacement sets the old file aside beside
// it under another number.
#include "platform/dos/asciiz.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/drives.h"
#include "platform/dos/int21.h"
#include "platform/dos/name_memory.h"
#include "platform/dos/parameters.h"
#include "platform/dos/replace.h"
#include "platform/dos/true_names.h"

using namespace dos;

namespace {

DosError Rename(TextRef from, TextRef to) {
  AsciiZ oldName(from), newName(to);
  if (!oldName.Fits || !newName.Fits) return DosErr::PathNotFound;
  BeforeChange(false);
  Forget(NameEvent::Changed, from);
  Forget(NameEvent::Appeared, to);
  DosRegs r;
  r.AX = 0x5600;
  r.DX = oldName.Address();
  r.DI = newName.Address();
  return DosCall(r);
}

PathText TempName;
uint16_t TempNumber;

// What a Ctrl-C must undo: the temporary that exists (open while it is
// written), and a replacement whose old file is set aside.
bool TempExists;
FileHandle TempFile;
enum class Replacing : uint8_t { No, Aside, Placed };
Replacing ReplaceState = Replacing::No;
PathText ReplaceTarget, ReplaceAside;

void NextTempBeside(TextRef path, PathText& out) {
  LongText name(TextRef(path.Data, static_cast<uint8_t>(path.Length - LastPart(path).Length)));
  name.Append("TVX$");
  AppendHex4(name, TempNumber++);
  name.Append(".$$$");
  out.Set(name);
}

// Commit file (68h) came with DOS 3.3.
bool CanCommit() { return DosVersion >= 0x031E; }

// The error of a function that this DOS does not have.
constexpr DosError UnknownFunction = static_cast<DosError>(1);

}  // namespace

DosError DosPlatform::RenameFile(TextRef from, TextRef to) {
  if (IsStandardOutput(from)) return DosErr::SharingViolation;
  DosError err = Rename(from, to);
  if (err == 0) NotePlaced(to);
  return err;
}

DosError DosPlatform::ReplaceFile(TextRef from, TextRef to) {
  uint8_t attr;
  DosError err = GetAttributes(to, attr);
  if (err == DosErr::FileNotFound) return RenameFile(from, to);
  if (err != 0) return err;
  if (attr & (DosAttr::ReadOnly | DosAttr::Directory | DosAttr::VolumeLabel)) return DosErr::AccessDenied;
  if (IsStandardOutput(to)) return DosErr::SharingViolation;
  // The old file is set aside, the new one renamed in, and only then is the
  // old one deleted: at every moment each file is on the disk under a name.
  for (uint8_t tries = 0; tries < 8; ++tries) {
    NextTempBeside(to, ReplaceAside);
    if ((err = Rename(to, ReplaceAside)) != DosErr::AccessDenied) break;
  }
  if (err != 0) return err;
  ReplaceTarget.Set(to);
  ReplaceState = Replacing::Aside;
  err = RenameFile(from, to);
  if (err != 0) {
    // Should the way back fail too, the old file stays whole under the name
    // it was set aside under: the move's own failure is the one reported.
    (void)Rename(ReplaceAside, to);
  } else {
    // The new name reaches the disk before the old file's deletion can. An
    // old file that cannot be deleted stays whole under its aside name: the
    // replacement is done, and a failure reported now would call it failed.
    ReplaceState = Replacing::Placed;
    DiskReset();
    (void)DeleteFile(ReplaceAside);
  }
  ReplaceState = Replacing::No;
  return err;
}

DosError DosPlatform::CreateTemporary(TextRef target, FileHandle like, FileHandle& file) {
  // Refused as a creation over the target would be: a directory, or a file
  // that cannot be opened for writing. A target that is the source's own
  // entry (a second letter of its drive that the same-file test could not
  // see) is refused too: its replacement would delete the source. A
  // device's name names no file.
  if (NamesDevice(target)) return DosErr::FileNotFound;
  uint8_t attr;
  DosError err = GetAttributes(target, attr);
  if (err == 0) {
    if (attr & (DosAttr::Directory | DosAttr::VolumeLabel)) return DosErr::AccessDenied;
    FileHandle probe;
    if ((err = OpenFile(target, probe)) != 0) return err;
    bool source = OneEntry(probe.Value, like.Value, true);
    (void)CloseFile(probe);  // nothing was written through it: its close has nothing to lose
    if (source) return DosErr::AccessDenied;
  }
  // The copy is written in the root of the target's drive, and the rename
  // moves it into the target's directory. DOS searches a directory from its
  // start to create a file there (for the name, then for a free entry), to
  // set its attributes and to find it for the rename: in the root those
  // searches are short, where a wildcard run's target directory grows by a
  // file each time. A root that cannot take it (a full root directory) has
  // it written beside the target.
  // A name that DOS gives no true name (..TX, A.B.) is one it would not
  // create either: refused before a byte is copied.
  char name[128];
  if (!TrueName(target, name)) return DosErr::PathNotFound;
  bool inRoot = name[1] == ':' && DirectoryLength(name) > 3;
  for (;;) {
    for (uint8_t tries = 0; tries < 8; ++tries) {
      NextTempBeside(inRoot ? TextRef(name, 3) : target, TempName);
      AsciiZ z(TempName);
      BeforeChange(true);
      Forget(NameEvent::Appeared, TempName);
      DosRegs r;
      r.AX = 0x5B00;  // create a new file: never one that exists
      r.CX = DosAttr::Hidden;  // no listing shows it while it is written
      r.DX = z.Address();
      if ((err = DosCall(r)) == 0) {
        file.Value = r.AX;
        TempFile = file;
        TempExists = true;
        WatchDiskette(TempName.At(1), file.Value);
        return DosErr::None;
      }
      if (err != 80) break;  // 80: the file exists
    }
    if (!inRoot) return err;
    inRoot = false;
  }
}

DosError DosPlatform::KeepTemporary(FileHandle file, TextRef target) {
  // A copy written on a diskette that is no longer in the drive is not
  // named on the one that is.
  if (DisketteChanged(file.Value)) return DiscardTemporary(file);
  // The copy's data and its directory entry reach the disk before its name
  // changes; after the change, the names reach it before the source goes. A
  // commit that fails keeps the copy from the target's name; one that DOS
  // does not know (1: a network redirector may not) is done by a disk reset.
  DosError err = DosErr::None;
  bool committed = false;
  if (CanCommit()) {
    DosRegs r;
    r.AX = 0x6800;
    r.BX = file.Value;
    err = DosCall(r);
    committed = err == DosErr::None;
    if (err == UnknownFunction) err = DosErr::None;
  }
  DosError closed = CloseFile(file);
  TempFile = FileHandle();
  if (err == DosErr::None) err = closed;
  if (!committed) DiskReset();
  BeforeChange(false);
  Forget(NameEvent::Changed, TempName);
  if (err == 0) err = CallWithName(0x4301, TempName, DosAttr::Archive);
  if (err == 0) {
    err = ReplaceFile(TempName, target);
    // The temporary is there: a rename that finds no file refuses the new
    // name (one no DOS accepts), which is no name made, as 3 says.
    if (err == DosErr::FileNotFound) err = DosErr::PathNotFound;
  }
  DiskReset();
  // The first failure is the one reported; the copy goes all the same (see
  // DiscardTemporary), and one that cannot go stays hidden, whole.
  if (err != 0) (void)DeleteFile(TempName);
  TempExists = false;
  return err;
}

DosError DosPlatform::DiscardTemporary(FileHandle file) {
  TempExists = false;
  TempFile = FileHandle();
  // On a diskette taken out or changed, closing or deleting would write the
  // old diskette's entry and allocation onto the one in the drive: the
  // temporary stays on its own diskette, and the handle is dropped.
  if (DisketteChanged(file.Value)) {
    ForgetHandle(file.Value);
    return DosErr::WriteFault;
  }
  // Otherwise the temporary is deleted even when its close fails: hidden, a
  // copy left behind would hold its space out of every listing's sight. The
  // close's failure is the one reported.
  DosError closed = CloseFile(file);
  DosError deleted = DeleteFile(TempName);
  return closed != 0 ? closed : deleted;
}

namespace dos {

void LeaveNothingBehind() {
  // A replacement is finished once the new file has the name, and undone
  // before; a temporary still open is closed, and any temporary deleted.
  // The run ends either way: what fails here stays as it is, each file
  // whole under a name.
  if (ReplaceState == Replacing::Aside) (void)Rename(ReplaceAside, ReplaceTarget);
  if (ReplaceState == Replacing::Placed) (void)TheDosPlatform.DeleteFile(ReplaceAside);
  ReplaceState = Replacing::No;
  if (TempFile.Value != FileHandle().Value) (void)TheDosPlatform.DiscardTemporary(TempFile);
  if (TempExists) (void)TheDosPlatform.DeleteFile(TempName);
  TempExists = false;
}

}  // namespace dos
