// DosServices on MS-DOS int 21h: the one object, and the current drive and
// directory. Every other service is defined in the file of its job (the
// layout in README.md); each of them reaches DOS through DosCall (int21.h).
#include "platform/dos/dos_platform.h"

#include "base/ascii.h"
#include "platform/dos/asciiz.h"
#include "platform/dos/console.h"
#include "platform/dos/int21.h"
#include "platform/dos/name_memory.h"
#include "platform/dos/true_names.h"

constinit DosPlatform TheDosPlatform;

using namespace dos;

namespace {

// The current drive (0 = A:) as last selected or read; only ChangeDir
// changes it. 0xFF: not known yet.
uint8_t KnownDrive = 0xFF;

}  // namespace

char DosPlatform::CurrentDrive() {
  DosRegs r;
  r.AX = 0x1900;
  (void)DosCall(r);  // 19h cannot fail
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
  Forget(NameEvent::ChangeDir);
  if (path.Length >= 2 && path.At(2) == ':') {
    char letter = UpperCase(path.At(1));
    if (letter < 'A' || letter > 'Z') return DosErr::InvalidDrive;
    uint8_t wanted = static_cast<uint8_t>(letter - 'A');
    // 0Eh reports nothing: whether the drive was taken shows in 19h.
    if (wanted != KnownDrive) {
      DosRegs select;
      select.AX = 0x0E00;
      select.DX = wanted;
      (void)DosCall(select);
      if (CurrentDrive() != letter) return DosErr::InvalidDrive;
    }
    if (path.Length == 2) return DosErr::None;
  }
  return CallWithName(0x3B00, path);
}

DosError DosPlatform::MakeDir(TextRef path) {
  BeforeChange(false);
  Forget(NameEvent::MakeDir, path);
  return CallWithName(0x3900, path);
}
