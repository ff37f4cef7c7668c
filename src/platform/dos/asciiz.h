#pragma once
// Names as DOS takes them: a zero byte at the end, and at most 128 bytes
// with it. A longer text names nothing (cutting it could name something).
// Nor does a text with a "/": the kernels take it for a "\" where "\" is
// the only separator a path has (C:/SRC/A.TXT is no name of C:\SRC\A.TXT),
// and "/" is no character of a name.
#include "platform/dos/int21.h"
#include "platform/dos_services.h"

namespace dos {

constexpr uint8_t LongestName = 127;

struct AsciiZ {
  char Text[LongestName + 1];
  bool Fits;
  explicit AsciiZ(TextRef text) : Fits(text.Length <= LongestName) {
    for (uint8_t i = 0; i < text.Length; ++i)
      if (text.Data[i] == '/') Fits = false;
    uint8_t length = Fits ? text.Length : 0;
    __builtin_memcpy(Text, text.Data, length);
    Text[length] = '\0';
  }
  uint16_t Address() const { return Offset(Text); }
};

// A call that takes one name in DX (and CX as given).
DosError CallWithName(uint16_t ax, TextRef name, uint16_t cx = 0);

}  // namespace dos
