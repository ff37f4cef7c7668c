// ParseSwitches on any text, from any settings: a text is taken exactly
// when every letter after its first character is N, R or M in either case
// and R and M do not both occur; then Rename and MakeNewDir are never both
// on, and NoQuery keeps its value unless N occurs. A refused text ends the run with 2, its letters (the first 79)
// and ": Invalid switch(s)", and the count line.
#include "app/switches.h"
#include "run/run_state.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::Services& dos = fuzz::Services::Get();
  fuzz::FreshRun();
  dos.Reset();
  Run.NoQuery = (data[0] & 1) != 0;
  Run.Rename = (data[1] & 1) != 0;
  Run.MakeNewDir = (data[2] & 1) != 0;
  bool storedNoQuery = Run.NoQuery;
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
    FUZZ_REQUIRE(!(Run.Rename && Run.MakeNewDir), "Rename and MakeNewDir both ON");
    if (!nSeen) FUZZ_REQUIRE(Run.NoQuery == storedNoQuery, "NoQuery changed without N");
    if (!rSeen) FUZZ_REQUIRE(!Run.Rename, "Rename left on by a text without R");
    if (!mSeen) FUZZ_REQUIRE(!Run.MakeNewDir, "MakeNewDir left on by a text without M");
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
