// ExpandPath on any text, from one of several current drives and
// directories: the result is a full path ("X:\" first), upper case, without
// "." or ".." components, the same when expanded again, and reading it
// changes no current drive or directory.
#include "paths/text_ops.h"
#include "support.h"

namespace {

bool HasDotComponent(TextRef path) {
  uint16_t start = 4;  // after "X:\"
  for (uint16_t i = start; i <= path.Length + 1u; ++i) {
    if (i <= path.Length && path.At(static_cast<uint8_t>(i)) != '\\') continue;
    uint16_t length = i - start;
    const char* c = path.Data + start - 1;
    if ((length == 1 && c[0] == '.') || (length == 2 && c[0] == '.' && c[1] == '.')) return true;
    start = i + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::Services& dos = fuzz::Services::Get();
  dos.Start(data[0]);
  char drive = dos.CurrentDrive();
  PathText c, d;
  dos.CurrentDir(3, c);
  dos.CurrentDir(4, d);

  fuzz::ExactText path(data + 1, size - 1);
  LongText result = ExpandPath(path.Ref());

  FUZZ_REQUIRE(result.Length >= 3 && result.At(2) == ':' && result.At(3) == '\\', "not a full path");
  for (uint16_t i = 1; i <= result.Length; ++i)
    FUZZ_REQUIRE(!(result.Chars[i - 1] >= 'a' && result.Chars[i - 1] <= 'z'), "a lower-case letter is left");
  FUZZ_REQUIRE(!HasDotComponent(result), "a \".\" or \"..\" component is left");
  LongText again = ExpandPath(result);
  FUZZ_REQUIRE(again.Equals(result), "expanding a full path changes it");

  PathText c2, d2;
  dos.CurrentDir(3, c2);
  dos.CurrentDir(4, d2);
  FUZZ_REQUIRE(dos.CurrentDrive() == drive && c2.Equals(c) && d2.Equals(d), "a current directory changed");
  FUZZ_REQUIRE(dos.Changes() == 0, "a change to the drives was asked for");
  return 0;
}
