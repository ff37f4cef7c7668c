// ResolvePath of a source and then a target, as the entry calls it, on the
// prepared drives: both paths begin with their drive; a valid source
// without a wildcard is an existing file (short of the 79 characters where
// a cut may drop the pattern); every drive's current directory is as before
// each call; and a failure can only be a drive that cannot be selected
// again (15) or is not ready (152).
#include "paths/resolve.h"
#include "support.h"

namespace {

struct Dirs {
  PathText C, D;
  static Dirs Now() {
    Dirs dirs;
    fuzz::Services::Get().CurrentDir(3, dirs.C);
    fuzz::Services::Get().CurrentDir(4, dirs.D);
    return dirs;
  }
  bool Same(const Dirs& other) const { return C.Equals(other.C) && D.Equals(other.D); }
};

bool IsFile(TextRef path) {
  uint8_t attr = 0;
  return fuzz::Services::Get().GetAttributes(path, attr) == DosErr::None && (attr & DosAttr::Directory) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::Services& dos = fuzz::Services::Get();
  fuzz::FreshRun();
  dos.Start(data[0]);
  std::vector<std::string> texts = fuzz::Split(data + 1, size - 1, 2);
  // The entry hands over paths of at most 79 characters.
  PathText sourceGiven(TextRef(texts[0].data(), static_cast<uint8_t>(texts[0].size() > 255 ? 255 : texts[0].size())));
  PathText targetGiven;
  if (texts.size() > 1)
    targetGiven.Set(TextRef(texts[1].data(), static_cast<uint8_t>(texts[1].size() > 255 ? 255 : texts[1].size())));
  PathText startDir;
  dos.CurrentDir(0, startDir);

  static volatile int stage;
  stage = 0;
  Dirs before = Dirs::Now();
  if (setjmp(dos.Jump) == 0) {
    ResolvedPath source = ResolvePath(sourceGiven, Kind::Source, startDir, TextRef());
    const PathText& path = source.Path;
    stage = 1;
    FUZZ_REQUIRE(Dirs::Now().Same(before), "resolving the source moved a current directory");
    FUZZ_REQUIRE(path.Length >= 3 && path.At(2) == ':', "a source without its drive");
    // A path cut at 79 characters may lose its pattern, or its "*.*", past
    // the cut: only a shorter one must name a file.
    if (source.Valid && path.Length < 78 && !path.Contains('*') && !path.Contains('?'))
      FUZZ_REQUIRE(IsFile(path), "a valid single source that is no file: " + std::string(path.Chars, path.Length));
    if (!targetGiven.IsEmpty()) {
      before = Dirs::Now();
      ResolvedPath target = ResolvePath(targetGiven, Kind::Target, startDir, path);
      FUZZ_REQUIRE(Dirs::Now().Same(before), "resolving the target moved a current directory");
      // A target that repeats the source's name may stand for a bare "X:".
      FUZZ_REQUIRE(target.Path.Length >= 2 && target.Path.At(2) == ':', "a target without its drive");
    }
  } else {
    FUZZ_REQUIRE(dos.Last.RunError && (dos.Last.Code == DosErr::InvalidDrive || dos.Last.Code == DosErr::DriveNotReady),
                 "ended otherwise than on a drive that cannot be selected");
  }
  FUZZ_REQUIRE(dos.Changes() == 0, "a change to the drives was asked for");
  return 0;
}
