// ParseSwitches on any text, from any stored defaults: a text is taken
// exactly when every letter after its first character is N, R or M in
// either case and R and M do not both occur; then Rename and MakeNewDir are
// 0 or 1 and never both 1, and NoQuery keeps its stored byte unless N
// occurs. A refused text ends the run with 2, its letters (the first 79)
// and ": Invalid switch(s)", and the count line.
#include "app/switches.h"
#include "clone/defaults.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::Services& dos = fuzz::Services::Get();
  fuzz::FreshRun();
  dos.Reset();
  DefaultSwitches.NoQuery = data[0];
  DefaultSwitches.Rename = data[1];
  DefaultSwitches.MakeNewDir = data[2];
  uint8_t storedNoQuery = data[0];
  fuzz::ExactText text(data + 3, size - 3);
  TextRef t = text.Ref();

  bool lettersOnly = true, rSeen = false, mSeen = false, nSeen = false;
  for (uint16_t i = 1; i < t.Length; ++i) {
    char c = t.Data[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'N') nSeen = true;
    else if (c == 'R') rSeen = true;
    else if (c == 'M') mSeen = true;
    else lettersOnly = false;
  }
  bool valid = lettersOnly && !(rSeen && mSeen);

  if (setjmp(dos.Jump) == 0) {
    ParseSwitches(t);
    FUZZ_REQUIRE(valid, "a text taken that should be refused");
    FUZZ_REQUIRE(DefaultSwitches.Rename <= 1 && DefaultSwitches.MakeNewDir <= 1, "a setting neither 0 nor 1");
    FUZZ_REQUIRE(!(DefaultSwitches.Rename && DefaultSwitches.MakeNewDir), "Rename and MakeNewDir both ON");
    if (!nSeen) FUZZ_REQUIRE(DefaultSwitches.NoQuery == storedNoQuery, "NoQuery changed without N");
    else FUZZ_REQUIRE(DefaultSwitches.NoQuery <= 1, "NoQuery neither 0 nor 1");
  } else {
    FUZZ_REQUIRE(!valid, "a valid text refused");
    FUZZ_REQUIRE(!dos.Last.RunError && dos.Last.Code == 2, "a refusal that does not end with 2");
    // The letters are shown as a path is: their first 79 characters.
    std::string letters = t.Length > 1 ? std::string(t.Data + 1, t.Length - 1) : std::string();
    letters = letters.substr(0, 79);
    std::string expected = letters + ": Invalid switch(s)\r\n        0 File(s) moved\r\n";
    FUZZ_REQUIRE(dos.Output() == expected, "the refusal's output: " + dos.Output());
  }
  return 0;
}
