// The start and the parameters (parameters.h).
#include "platform/dos/parameters.h"

#include "platform/dos/catalogue.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

namespace dos {

uint16_t DosVersion;

namespace {

// Command tail as DOS left it at PSP:80h, copied before anything could
// overwrite it (it shares its place with the default disk transfer area).
BoundedText<127> Tail;
LongText ProgramPath;

uint16_t ReadDosVersion() {
  DosRegs r;
  r.AX = 0x3000;
  (void)DosCall(r);  // 30h cannot fail
  return static_cast<uint16_t>((r.AX << 8) | (r.AX >> 8));  // AL major, AH minor
}

// Parameters are the runs of characters above code 32: no quoting, as DOS
// itself splits a command tail.
bool IsParamChar(char c) { return static_cast<uint8_t>(c) > 32; }

}  // namespace

}  // namespace dos

using namespace dos;

void DosPlatform::Start() {
  uint16_t psp = ProgramSegment();
  uint8_t length = PeekFar(psp, 0x80);
  if (length > 127) length = 127;
  Tail.Clear();
  for (uint8_t i = 0; i < length; ++i) Tail.Append(static_cast<char>(PeekFar(psp, static_cast<uint16_t>(0x81 + i))));

  StartConsole();
  DosVersion = ReadDosVersion();

  // The environment block: "NAME=value" strings each ended by a zero byte,
  // a zero byte after the last, a word count of further strings (1 from DOS
  // 3 on), then the program's full path.
  uint16_t env = PeekFarWord(psp, 0x2C);
  ProgramPath.Clear();
  if (env == 0) return;
  ReadCatalogue(env);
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
