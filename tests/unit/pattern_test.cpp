// Target name patterns: what a pattern compiles to, and the names it makes.
// In the template spellings below "#" stands for KeepChar.
#include <gtest/gtest.h>

#include <string>

#include "paths/pattern.h"
#include "support.h"

using unit::Ref;
using unit::Str;
using unit::Templ;

namespace {

struct PatternCase {
  std::string pattern;
  std::string nameTemplate;  // # = KeepChar
  std::string extTemplate;
  // The new names of REPORT.TXT, A.C and README.
  std::string report, ac, readme;
};

const std::string Blanks = "   ";

const PatternCase WorkedTable[] = {
    {"*.BAK", "########", "BAK", "REPORT.BAK", "A.BAK", "README.BAK"},
    {"A?C.*", "A#C", "###", "AEC.TXT", "A.C", "AEC."},
    {"??.*", "##", "###", "RE.TXT", "A.C", "RE."},
    {"*.T?T", "########", "T#T", "REPORT.TXT", "A.TT", "README.TT"},
    {"DATA.*", "DATA", "###", "DATA.TXT", "D.C", "DATA."},
    {"NEW*.*", "NEW#####", "###", "NEWORT.TXT", "N.C", "NEWDME."},
    {"?X*.TXT", "#X######", "TXT", "RXPORT.TXT", "A.TXT", "RXADME.TXT"},
    {"*.", "########", Blanks, "REPORT." + Blanks, "A." + Blanks, "README." + Blanks},
    {"NEW.", "NEW", Blanks, "NEW." + Blanks, "N." + Blanks, "NEW." + Blanks},
    {"NEW*", "NEW#####", "###", "NEWORT.TXT", "N.C", "NEWDME."},
    {"A?C", "A#C#####", "###", "AECORT.TXT", "A.C", "AECDME."},
    {"*.?", "########", "#", "REPORT.T", "A.C", "README."},
    // Patterns that change no name.
    {"*.*", "########", "###", "REPORT.TXT", "A.C", "README."},
    {"*", "########", "###", "REPORT.TXT", "A.C", "README."},
    // Position 1 is examined even when the "." comes first.
    {".TXT", ".", "TXT", "..TXT", "..TXT", "..TXT"},
    // Only the first "." splits; blanks are added only for a "." at the end.
    {"A.B.", "A", "B.", "A.B.", "A.B.", "A.B."},
    // Name parts stop at 8, extension parts at 3, patterns at 12 characters.
    {"ABCDEFGHIJ.*", "ABCDEFGH", "###", "ABCDEF.TXT", "A.C", "ABCDEFGH."},
    {"*.ABCD", "########", "ABC", "REPORT.ABC", "A.ABC", "README.ABC"},
    {"ABCDEFGHIJ.XY", "ABCDEFGH", "X", "ABCDEF.X", "A.X", "ABCDEFGH.X"},
    {"ABCDEFGHIJKLMN", "ABCDEFGH", "###", "ABCDEF.TXT", "A.C", "ABCDEFGH."},
    // Without a ".", characters after a "*" are still written.
    {"*X", "#X######", "###", "RXPORT.TXT", "A.C", "RXADME."},
    // A typed byte 249 cannot be told from KeepChar.
    {"\xF9Z.*", "#Z", "###", "RZ.TXT", "A.C", "RZ."},
};

TEST(CompileTargetPattern, BuildsNameAndExtensionTemplates) {
  for (const PatternCase& c : WorkedTable) {
    NamePattern compiled = CompileTargetPattern(Ref(c.pattern));
    EXPECT_EQ(Str(compiled.Name), Templ(c.nameTemplate)) << "pattern '" << c.pattern << "'";
    EXPECT_EQ(Str(compiled.Ext), Templ(c.extTemplate)) << "pattern '" << c.pattern << "'";
  }
}

TEST(ApplyTargetPattern, MakesNewNamesFromTheCompiledTemplates) {
  for (const PatternCase& c : WorkedTable) {
    NamePattern compiled = CompileTargetPattern(Ref(c.pattern));
    EXPECT_EQ(Str(ApplyTargetPattern(compiled, "REPORT.TXT")), c.report) << "pattern '" << c.pattern << "'";
    EXPECT_EQ(Str(ApplyTargetPattern(compiled, "A.C")), c.ac) << "pattern '" << c.pattern << "'";
    EXPECT_EQ(Str(ApplyTargetPattern(compiled, "README")), c.readme) << "pattern '" << c.pattern << "'";
  }
}

// Names of full length on both sides, and templates no compile leaves.
TEST(ApplyTargetPattern, FullLengthNamesAndEmptyTemplates) {
  struct Case {
    std::string nameTemplate, extTemplate, source, expected;
  };
  const Case cases[] = {
      {"########", "###", "ABCDEFGH.XYZ", "ABCDEFGH.XYZ"},
      {"########", "#", "ABCDEFGH.XYZ", "ABCDEFGH.X"},
      {"ZZZZZZZZ", "###", "ABCDEFGH.XYZ", "ZZZZZZZZ.XYZ"},
      {"ZZZZZZZZ", "QQQ", "AB", "ZZZZZZZZ.QQQ"},
      {"##", "", "REPORT.TXT", "RE"},
      {"########", "", "REPORT.TXT", "REPORT.T"},
      {"", "", "REPORT.TXT", ""},
  };
  for (const Case& c : cases) {
    NamePattern pattern;
    pattern.Name.Set(Ref(Templ(c.nameTemplate)));
    pattern.Ext.Set(Ref(Templ(c.extTemplate)));
    EXPECT_EQ(Str(ApplyTargetPattern(pattern, Ref(c.source))), c.expected)
        << "'" << c.nameTemplate << "' '" << c.extTemplate << "' on '" << c.source << "'";
  }
}

}  // namespace
