// DOS names: which host names are visible, how typed paths become canonical,
// how wildcards match.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/host/dos_names.h"

using namespace hosttest;

// The canonical form ("C:\\DIR\\NAME.EXT") that a DOS path names, or the
// error DOS gives for it, as the services take it apart before any host call.
struct HostServicesProbe {
  static DosError Canonical(HostServices& dos, TextRef text, std::string& out) {
    DosPath path;
    DosError error = dos.lookup_.Parse(text, true, true, path);
    if (error == DosErr::PathNotFound || error == DosErr::FileNotFound) return error;
    out.assign(1, path.On->Letter);
    out += ":\\";
    for (size_t i = 0; i < path.Count; ++i) {
      if (i != 0) out += "\\";
      out += path.Parts()[i].View();
    }
    return error;
  }
};

TEST(HostNames, OnlyValid83NamesAreVisible) {
  struct Case {
    const char* Host;
    const char* Dos;  // nullptr: invisible
  } cases[] = {
      {"readme.txt", "README.TXT"},
      {"A", "A"},
      {"ABCDEFGH.TXT", "ABCDEFGH.TXT"},
      {"{}~`.!#$", "{}~`.!#$"},
      {"caf\xe9.doc", "CAF\xe9.DOC"},  // bytes 128-255 pass and keep their value
      {"x-1_@^.'()", "X-1_@^.'()"},
      {"ABCDEFGHI", nullptr},         // a long name
      {"name.abcd", nullptr},         // a long extension
      {".profile", nullptr},          // a dot file
      {"name.", nullptr},             // an empty extension
      {"a.b.c", nullptr},
      {"a b", nullptr},
      {"a+b", nullptr},
      {"a=b", nullptr},
      {"a,b", nullptr},
      {"a[1]", nullptr},
      {"del\x7f", nullptr},
      {"tab\t", nullptr},
  };
  for (const Case& c : cases) {
    std::string dos;
    bool visible = dosnames::HostToDos(c.Host, dos);
    EXPECT_EQ(visible, c.Dos != nullptr) << c.Host;
    if (visible && c.Dos != nullptr) {
      EXPECT_EQ(dos, c.Dos) << c.Host;
    }
  }
}

TEST(HostNames, WildcardsMatchAsDosPadsThem) {
  struct Case {
    const char* Pattern;  // as typed
    const char* Name;
    bool Matches;
  } cases[] = {
      {"*.*", "A", true},
      {"*.*", "README.TXT", true},
      {"*", "A", true},
      {"*", "A.TXT", false},  // "*" alone leaves the extension blank
      {"*.", "A", true},
      {"*.", "A.B", false},
      {"A?", "A", true},  // "?" also matches the padding
      {"A?", "AB", true},
      {"A?", "ABC", false},
      {"???.TXT", "AB.TXT", true},
      {"???.TXT", "ABCD.TXT", false},
      {"A*B.C", "AXYZ.C", true},  // "*" ends its part: the B is never looked at
      {"*.T?T", "X.TXT", true},
      {"*.T?T", "X.TX", false},
      {"*.T*", "X.T", true},
      {"r*.txt", "README.TXT", true},  // typed in lower case
      {"LONGNAMEX*.*", "LONGNAME.TXT", true},  // cut to 8 like any name
      {"?.?", "A", true},
  };
  for (const Case& c : cases) {
    NameKey canonical;
    ASSERT_TRUE(dosnames::CanonicalComponent(c.Pattern, true, canonical)) << c.Pattern;
    EXPECT_EQ(dosnames::Matches(dosnames::CompileTemplate(canonical.View()), c.Name), c.Matches)
        << c.Pattern << " against " << c.Name;
  }
}

TEST(HostNames, PathsAreMadeCanonicalBeforeAnyHostCall) {
  Rig rig;
  rig.Tree.Dir("c/DOCS/SUB/longdirectory");
  rig.Tree.Dir("d");
  HostServices& dos = rig.Start({{'C', "c"}, {'D', "d"}});
  ASSERT_EQ(dos.ChangeDir(L("\\docs\\sub")), DosErr::None);

  struct Case {
    const char* Typed;
    const char* Canonical;  // nullptr: refused with Error
    uint16_t Error;
  } cases[] = {
      {"a.txt", "C:\\DOCS\\SUB\\A.TXT", 0},
      {"..\\x", "C:\\DOCS\\X", 0},
      {"..\\..\\..\\..\\x", "C:\\X", 0},  // never above the root
      {"\\.\\a\\.\\b", "C:\\A\\B", 0},
      {"c:..", "C:\\DOCS", 0},
      {"d:foo", "D:\\FOO", 0},
      {"d:\\x\\..\\..\\y", "D:\\Y", 0},
      {"C:", "C:\\DOCS\\SUB", 0},
      {"\\", "C:\\", 0},
      {"LongFileName.text", "C:\\DOCS\\SUB\\LONGFILE.TEX", 0},
      // Cut, but the uncut name is a host entry there: the user meant it.
      {"longdirectory\\a.txt", nullptr, DosErr::PathNotFound},
      {"LongDirectory", nullptr, DosErr::FileNotFound},
      {"longdirectory\\..\\a.txt", "C:\\DOCS\\SUB\\A.TXT", 0},  // climbed back over
      {"REPORT.   ", "C:\\DOCS\\SUB\\REPORT", 0},
      {"REPORT.", "C:\\DOCS\\SUB\\REPORT", 0},
      {"name  .ex ", "C:\\DOCS\\SUB\\NAME.EX", 0},
      {"\\long dir  \\x", nullptr, DosErr::PathNotFound},
      {"\\dir   \\x", "C:\\DIR\\X", 0},
      {"*.txt", "C:\\DOCS\\SUB\\*.TXT", 0},
      {"caf\xe9", "C:\\DOCS\\SUB\\CAF\xe9", 0},
      {"a b", nullptr, DosErr::FileNotFound},
      {"a+b", nullptr, DosErr::FileNotFound},
      {"a.b.c", nullptr, DosErr::FileNotFound},
      {".txt", nullptr, DosErr::FileNotFound},
      {"...", nullptr, DosErr::FileNotFound},
      {"a b\\c", nullptr, DosErr::PathNotFound},
      {"x|y\\z", nullptr, DosErr::PathNotFound},
      {"*\\x", nullptr, DosErr::PathNotFound},
      {"C:\\\\X", nullptr, DosErr::PathNotFound},
      {"C:/X", nullptr, DosErr::FileNotFound},
      {"Q:\\X", nullptr, DosErr::PathNotFound},  // no such drive
      {"1:\\X", nullptr, DosErr::PathNotFound},
  };
  for (const Case& c : cases) {
    std::string out;
    DosError error = HostServicesProbe::Canonical(dos, L(c.Typed), out);
    if (c.Canonical != nullptr) {
      EXPECT_EQ(error, DosErr::None) << c.Typed;
      EXPECT_EQ(out, c.Canonical) << c.Typed;
    } else {
      EXPECT_EQ(error, c.Error) << c.Typed;
    }
  }
}
