// Bounded texts and the text and path helpers that all path handling rests on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/ascii.h"
#include "base/bounded_text.h"
#include "drives.h"
#include "paths/text_ops.h"
#include "support.h"

using unit::Ref;
using unit::Str;

namespace {

// Every store into a bounded text cuts silently at its maximum; the paths
// depend on that instead of checking lengths themselves.
TEST(BoundedText, KeepsTheFirstCharactersUpToItsMaximum) {
  struct Case {
    const char* what;
    std::string set;
    std::string append;
    std::string expected;
  };
  const Case cases[] = {
      {"fits", "ABC", "", "ABC"},
      {"exactly full", "ABCDE", "", "ABCDE"},
      {"set past the maximum", "ABCDEFG", "", "ABCDE"},
      {"append past the maximum", "AB", "CDEFG", "ABCDE"},
      {"append to a full text", "ABCDE", "X", "ABCDE"},
      {"append nothing", "AB", "", "AB"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    BoundedText<5> text;
    text.Set(Ref(c.set));
    text.Append(Ref(c.append));
    EXPECT_EQ(Str(text), c.expected) << c.what;
  }

  BoundedText<3> full("XYZ");
  full.Append('!');
  EXPECT_EQ(Str(full), "XYZ") << "a character appended to a full text";

  PathText path(Ref(std::string(100, 'P')));
  EXPECT_EQ(path.Length, 79) << "a PathText holds 79";
  LongText longest(Ref(std::string(255, 'L')));
  longest.Append('X');
  EXPECT_EQ(longest.Length, 255) << "a LongText holds 255";
}

TEST(BoundedText, CountsPositionsFromOne) {
  PathText text("C:\\WORK");
  EXPECT_EQ(text.At(1), 'C');
  EXPECT_EQ(text.At(3), '\\');
  EXPECT_EQ(text.At(text.Length), 'K');
  EXPECT_EQ(text.Last(), 'K');
  text.At(1) = 'D';
  EXPECT_EQ(Str(text), "D:\\WORK");

  text.Truncate(2);
  EXPECT_EQ(Str(text), "D:");
  text.Truncate(50);
  EXPECT_EQ(Str(text), "D:") << "Truncate never lengthens";

  // Taking the tail of a text into itself is how paths are cut from the front.
  PathText self("ABCDEF");
  self.Set(TextRef(self.Chars + 2, 4));
  EXPECT_EQ(Str(self), "CDEF");
}

TEST(CountChar, CountsEveryPositionHoldingTheCharacter) {
  struct Case {
    std::string text;
    char c;
    unsigned expected;
  };
  const Case cases[] = {
      {"C:\\", '\\', 1},
      {"C:\\WORK\\", '\\', 2},
      {"C:\\WORK\\DATA\\A.TXT", '\\', 3},
      {"README", '\\', 0},
      {"", '\\', 0},
      {"A.B.C", '.', 2},
      {"aAa", 'A', 1},  // exact bytes, no case folding
  };
  for (const Case& c : cases)
    EXPECT_EQ(CountChar(Ref(c.text), c.c), c.expected) << "'" << c.text << "' '" << c.c << "'";

  // The longest text a count can meet, counted in a child so that a counter
  // that wraps at 255 ends in a failure instead of a stalled suite.
  const std::string full(255, '\\');
  unit::Ending end = unit::RunToEnd([&] { ::_exit(CountChar(Ref(full), '\\')); }, 2);
  EXPECT_TRUE(end.Exited) << "CountChar of 255 characters does not finish";
  EXPECT_EQ(end.Code, 255);
}

TEST(CutAtLast, KeepThroughLastAndKeepBeforeLast) {
  struct Case {
    std::string text;
    char c;
    std::string through;  // KeepThroughLast
    std::string before;   // KeepBeforeLast
  };
  const Case cases[] = {
      {"C:\\*.TXT", '\\', "C:\\", "C:"},
      {"C:\\WORK\\*.TXT", '\\', "C:\\WORK\\", "C:\\WORK"},
      {"C:\\WORK\\", '\\', "C:\\WORK\\", "C:\\WORK"},
      {"\\", '\\', "\\", ""},
      {"README", '\\', "README", "README"},
      {"", '\\', "", ""},
      {"A.B.C", '.', "A.B.", "A.B"},
      {"a\\b", '/', "a\\b", "a\\b"},
  };
  for (const Case& c : cases) {
    LongText through(Ref(c.text));
    KeepThroughLast(through, c.c);
    EXPECT_EQ(Str(through), c.through) << "KeepThroughLast '" << c.text << "'";
    LongText before(Ref(c.text));
    KeepBeforeLast(before, c.c);
    EXPECT_EQ(Str(before), c.before) << "KeepBeforeLast '" << c.text << "'";
  }
}

TEST(TailAfterLast, GivesWhatFollowsTheLastOccurrence) {
  struct Case {
    std::string text;
    char c;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\WORK\\*.TXT", '\\', "*.TXT"},
      {"REPORT", '\\', "REPORT"},
      {"C:\\", '\\', ""},
      {"", '\\', ""},
      {"\\A", '\\', "A"},
      {"FILE.TAR.GZ", '.', "GZ"},
      {std::string(255, 'X'), '\\', std::string(255, 'X')},
      {std::string(200, 'X') + "\\" + std::string(54, 'Y'), '\\', std::string(54, 'Y')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(TailAfterLast(Ref(c.text), c.c)), c.expected) << "'" << c.text << "'";
}

TEST(UpperCaseText, ChangesOnlyAToZ) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"c:\\work\\file_1.txt", "C:\\WORK\\FILE_1.TXT"},
      {"azAZ", "AZAZ"},
      // The neighbours of a and z, and bytes above 127, stay as they are.
      {"`{@[~", "`{@[~"},
      {"\xe9t\xe9", "\xe9T\xe9"},
      {"", ""},
  };
  for (const Case& c : cases) {
    LongText text(Ref(c.text));
    UpperCaseText(text);
    EXPECT_EQ(Str(text), c.expected) << "'" << c.text << "'";
  }
}

TEST(SplitPath, GivesDirectoryNameAndExtension) {
  struct Case {
    std::string path;
    std::string dir, name, ext;
  };
  const std::string deep = "C:\\" + std::string(70, 'D') + "\\";  // 74 characters of directory
  const Case cases[] = {
      {"C:\\DOCS\\REPORT.TXT", "C:\\DOCS\\", "REPORT", ".TXT"},
      {"A:FILE", "A:", "FILE", ""},
      {"C:\\DIR.X\\FILE", "C:\\DIR.X\\", "FILE", ""},
      {"C:\\LONGFILENAME.TEXT", "C:\\", "LONGFILE", ".TEX"},
      {"FILE.TAR.GZ", "", "FILE", ".TAR"},
      {"C:\\DOCS\\", "C:\\DOCS\\", "", ""},
      {"C:\\DOCS\\.TXT", "C:\\DOCS\\", "", ".TXT"},
      {"NAME.", "", "NAME", "."},
      {"", "", "", ""},
      // A cut directory does not take characters from the name.
      {deep + "AB.C", deep.substr(0, 67), "AB", ".C"},
  };
  for (const Case& c : cases) {
    BoundedText<67> dir;
    BoundedText<8> name;
    BoundedText<4> ext;
    SplitPath(Ref(c.path), dir, name, ext);
    EXPECT_EQ(Str(dir), c.dir) << "'" << c.path << "'";
    EXPECT_EQ(Str(name), c.name) << "'" << c.path << "'";
    EXPECT_EQ(Str(ext), c.ext) << "'" << c.path << "'";
  }
}

struct ExpandCase {
  std::string path;
  std::string expected;
};

// C: is current at \WORK\DATA, A: at its root, D: at \GAMES; there is no Q:.
const std::string LongName(120, 'N');
const ExpandCase ExpandCases[] = {
    {"..\\report.txt", "C:\\WORK\\REPORT.TXT"},
    {"c:\\work\\..\\x", "C:\\X"},
    {"\\..", "C:\\"},
    {".", "C:\\WORK\\DATA"},
    {"..", "C:\\WORK"},
    {"..\\..\\..\\..", "C:\\"},
    {"C:\\A\\B\\..\\..\\..\\C", "C:\\C"},
    {"C:\\.\\X\\.", "C:\\X"},
    {"C:\\A\\.\\", "C:\\A\\"},
    {"*.txt", "C:\\WORK\\DATA\\*.TXT"},
    {"C:\\WORK\\", "C:\\WORK\\"},
    {"C:\\A\\...", "C:\\A\\..."},
    {"C:\\A..\\.B", "C:\\A..\\.B"},
    {"", "C:\\WORK\\DATA\\"},
    {"c:", "C:\\WORK\\DATA\\"},
    {"C:..", "C:\\WORK"},
    {"sub\\f", "C:\\WORK\\DATA\\SUB\\F"},
    {"q:foo", "Q:\\FOO"},
    {"Q:", "Q:\\"},
    {"Q:\\..\\X", "Q:\\X"},
    {"A:", "A:\\"},
    {"a:x", "A:\\X"},
    {"D:", "D:\\GAMES\\"},
    {"D:..\\X", "D:\\X"},
    // A root gains no second separator.
    {"C:\\", "C:\\"},
    // Other bytes keep their case: only a to z are changed.
    {"\xe9t\xe9", "C:\\WORK\\DATA\\\xe9T\xe9"},
    // The result is not held to the length of a path.
    {"\\" + LongName, "C:\\" + LongName},
};

TEST(ExpandPath, NormalisesAgainstTheCurrentDrivesAndDirectories) {
  unit::ScriptedServices dos;
  dos.Drive = 'C';
  dos.Dirs = {{'C', "WORK\\DATA"}, {'A', ""}, {'D', "GAMES"}};
  unit::UseServices use(dos);
  for (const ExpandCase& c : ExpandCases) EXPECT_EQ(Str(ExpandPath(Ref(c.path))), c.expected) << "'" << c.path << "'";
}

// The same table on real drives: the platform's current directories are
// what the expansion builds on.
TEST(ExpandPath, NormalisesAgainstRealDrives) {
  unit::TempDrives drives;
  drives.MakeDir("C:\\WORK\\DATA");
  drives.MakeDir("D:\\GAMES");
  drives.Start("D:\\GAMES");
  ASSERT_EQ(Dos().ChangeDir("C:\\WORK\\DATA"), 0);
  for (const ExpandCase& c : ExpandCases) EXPECT_EQ(Str(ExpandPath(Ref(c.path))), c.expected) << "'" << c.path << "'";
}

}  // namespace
