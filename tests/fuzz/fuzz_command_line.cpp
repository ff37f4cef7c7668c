// A whole run from any command tail and any standard input, on drives that
// refuse every change: the banner first, then an ending of the program's
// own (the count line, the usage screen, a CLONE report, or a run-time
// error report whose number is the exit code); four or more parameters are
// refused with 1; a switch text that names R and M is never taken; a run
// that ends through Terminate leaves every drive's current directory and
// the current drive as they were at the start.
#include "run/run_state.h"
#include "support.h"

namespace {

const std::string Banner = "\r\nTarvex v1.2 (c) 2026 The Tarvex developers\r\n";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Services& dos = fuzz::Services::Get();
  std::vector<std::string> parts = fuzz::Split(data, size, 2);
  fuzz::FreshRun();
  dos.Reset();
  dos.SetReadOnly(true);
  dos.SetCommandLine(parts[0]);
  dos.SetInput(parts.size() > 1 ? parts[1] : std::string());
  PathText c, d;
  dos.CurrentDir(3, c);
  dos.CurrentDir(4, d);

  if (setjmp(dos.Jump) == 0) TarvexMain();

  const std::string& out = dos.Output();
  const fuzz::Ending& end = dos.Last;
  FUZZ_REQUIRE(end.Ended, "the run came back");
  FUZZ_REQUIRE(out.compare(0, Banner.size(), Banner) == 0, "no banner first");
  if (end.RunError) {
    // The report itself is the platform's; what the program wrote before it
    // must not claim an ending.
    FUZZ_REQUIRE(!EndsWith(out, " File(s) moved\r\n"), "a count line before a run-time error");
  } else {
    bool counted = EndsWith(out, " File(s) moved\r\n");
    bool usage = EndsWith(out, "(see documentation for detailed description)\r\n");
    bool clone = EndsWith(out, "CLONE terminated.\r\n");
    FUZZ_REQUIRE(counted || usage || clone, "no ending of the program's own: " + out.substr(out.size() > 200 ? out.size() - 200 : 0));
    if (usage) FUZZ_REQUIRE(end.Code == 0, "the usage screen with another code than 0");
    if (out.find("Invalid number of parameters") != std::string::npos) FUZZ_REQUIRE(end.Code == 1, "four parameters but not 1");
    if (end.Code == 1 && !clone) FUZZ_REQUIRE(out.find("Invalid number of parameters\r\n") != std::string::npos, "1 without its message");
    if (!Run.StartDir.IsEmpty()) {
      PathText c2, d2;
      dos.CurrentDir(3, c2);
      dos.CurrentDir(4, d2);
      FUZZ_REQUIRE(dos.CurrentDrive() == Run.StartDir.At(1), "the start drive is not current again");
      FUZZ_REQUIRE(c2.Equals(c) && d2.Equals(d), "a drive's current directory was left changed");
    }
  }
  FUZZ_REQUIRE(!(Run.Rename && Run.MakeNewDir) || end.Code == 2 || end.RunError,
               "Rename and MakeNewDir both ON in a run");
  return 0;
}
