// The console (console.h).
#include "platform/dos/console.h"

#include "platform/dos/dos_platform.h"
#include "platform/dos/drives.h"
#include "platform/dos/int21.h"
#include "platform/dos/name_memory.h"

extern "C" {
[[gnu::used]] char PendingOutput[PendingCapacity];
[[gnu::used]] uint16_t PendingLength;
}

namespace dos {

namespace {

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

}  // namespace

void StartConsole() {
  // IOCTL "get device information": bit 7 set for a device, clear for a file.
  DosRegs device;
  device.AX = 0x4400;
  device.BX = StdOut;
  OutputIsDevice = DosCall(device) != DosErr::None || (device.DX & 0x80) != 0;
}

bool OutputIsFile() { return !OutputIsDevice; }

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

void AppendHex4(LongText& line, uint16_t value) {
  for (int shift = 12; shift >= 0; shift -= 4) {
    uint8_t digit = static_cast<uint8_t>((value >> shift) & 0xF);
    line.Append(static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10));
  }
}

}  // namespace dos

using namespace dos;

DosError DosPlatform::Write(TextRef text) {
  if (PendingLength + text.Length > PendingCapacity)
    if (DosError err = FlushOutput()) return err;
  __builtin_memcpy(PendingOutput + PendingLength, text.Data, text.Length);
  PendingLength = static_cast<uint16_t>(PendingLength + text.Length);
  return DosErr::None;
}

DosError DosPlatform::ReadAnswer(char& answer) {
  if (DosError err = FlushOutput()) return err;
  Forget(NameEvent::Answer);
  // The diskette may be changed while the user thinks: what DOS holds of it
  // reaches it before, and after the answer DOS reads the disks anew, not
  // the sectors of a diskette taken out.
  DiskReset();
  char c = 0;
  uint16_t got = 0;
  DosError err = ReadByte(StdIn, c, got);
  DiskReset();
  if (err) return err;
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

void DosPlatform::Exit(uint8_t code) {
  if (FlushOutput() != DosErr::None) code = DosErr::DiskWrite;
  DosRegs r;
  r.AX = static_cast<uint16_t>(0x4C00 | code);
  for (;;) (void)DosCall(r);  // 4Ch does not come back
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
  // The run ends with the error's code whether or not its report gets out.
  (void)FlushOutput();
  (void)WriteStdOut(line.Chars, line.Length);
  Exit(static_cast<uint8_t>(code));
}
