// SearchFile and ResolvePath on real drives: what a path names, the form it is
// rewritten into, and the drives and directories the probe leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "drives.h"
#include "paths/resolve.h"
#include "paths/text_ops.h"
#include "support.h"

using unit::Ref;
using unit::Str;

namespace {

const PathText Work("C:\\WORK");

// Files C:\A.TXT, C:\W\A.TXT, D:\D.TXT and, in C:\WORK, A.TXT, REPORT.TXT,
// OLD.TXT and the read-only RO.TXT; directories C:\WORK\DOCS, D:\BACKUP and
// D:\B; an empty A:.
class Drives : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"C:\\WORK\\DOCS", "C:\\W", "D:\\BACKUP", "D:\\B"}) drives_.MakeDir(dir);
    for (const char* file : {"C:\\A.TXT", "C:\\WORK\\A.TXT", "C:\\WORK\\REPORT.TXT", "C:\\WORK\\OLD.TXT",
                             "C:\\WORK\\RO.TXT", "C:\\W\\A.TXT", "D:\\D.TXT"})
      drives_.MakeFile(file);
    ::chmod(drives_.Host("C:\\WORK\\RO.TXT").c_str(), 0444);
    unit::ResetRun();
  }

  std::string Dir(uint8_t drive) {
    PathText dir;
    Dos().CurrentDir(drive, dir);
    return Str(dir);
  }

  unit::TempDrives drives_;
};

// C: is current at \WORK, but the current drive is D: at its root, so a name
// alone is found on D: and the list decides everything else.
TEST_F(Drives, SearchFileTriesTheNameThenEachListedDirectory) {
  drives_.Start("C:\\WORK");
  ASSERT_EQ(Dos().ChangeDir("D:\\"), 0);
  ASSERT_EQ(Dos().CurrentDrive(), 'D');

  struct Case {
    std::string name, list, expected;
  };
  const Case cases[] = {
      {"A.TXT", "", ""},
      {"A.TXT", "C:\\WORK", "C:\\WORK\\A.TXT"},
      {"A.TXT", "C:\\", "C:\\A.TXT"},
      {"A.TXT", "C:\\W", "C:\\W\\A.TXT"},
      {"A.TXT", "C:\\W\\", "C:\\W\\A.TXT"},
      {"A.TXT", "C:", "C:A.TXT"},  // on C:'s own current directory
      {"a.txt", "c:\\work", "c:\\work\\a.txt"},  // as tried, not upper-cased
      {"A.TXT", "C:\\NOPE;C:\\W", "C:\\W\\A.TXT"},
      {"A.TXT", "Q:\\;C:\\", "C:\\A.TXT"},  // a missing drive is only a failed try
      {"D.TXT", "C:\\W", "D.TXT"},          // the name itself comes first
      {"C:\\WORK\\A.TXT", "C:\\W", "C:\\WORK\\A.TXT"},
      {"RO.TXT", "C:\\WORK", "C:\\WORK\\RO.TXT"},  // read-only files count
      {"C:\\WORK\\DOCS", "", ""},                  // directories do not
      {"DOCS", "C:\\WORK", ""},
      {"C:\\", "", ""},
      {"*.TXT", "C:\\WORK", ""},  // a pattern names no file
      {"A?TXT", "C:\\WORK", ""},
      {"", "C:\\WORK", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(SearchFile(Ref(c.name), Ref(c.list))), c.expected) << "'" << c.name << "' in '" << c.list << "'";
  EXPECT_EQ(Dos().CurrentDrive(), 'D') << "a search selects no drive";
  EXPECT_EQ(Dir(3), "C:\\WORK");
}

// The entry resolves the source, then the target, with StartDir C:\WORK. The
// drives start with C: current at \WORK, D: at \B and A: at its root.
TEST_F(Drives, ResolvePathRewritesSourceAndTarget) {
  struct Case {
    std::string source, sourceOut;
    bool sourceValid;
    std::string target, targetOut;
    bool targetValid;
    bool namesFile;
    char driveAfter;
  };
  const Case cases[] = {
      // An existing file stays a file; as a target it asks for a rename.
      {"report.txt", "C:\\WORK\\REPORT.TXT", true, "OLD.TXT", "C:\\WORK\\OLD.TXT", true, true, 'C'},
      {"c:\\work\\report.txt", "C:\\WORK\\REPORT.TXT", true, "D:\\D.TXT", "D:\\D.TXT", true, true, 'C'},
      // A directory: all its files as a source, the directory as a target.
      {"C:\\", "C:\\*.*", true, "D:\\BACKUP", "D:\\BACKUP", true, false, 'D'},
      {"\\", "C:\\*.*", true, "D:\\BACKUP\\", "D:\\BACKUP", true, false, 'D'},
      {"C:", "C:\\WORK\\*.*", true, "D:\\", "D:\\", true, false, 'D'},
      {"DOCS", "C:\\WORK\\DOCS\\*.*", true, "D:", "D:\\B", true, false, 'D'},
      {"DOCS\\", "C:\\WORK\\DOCS\\*.*", true, "..", "C:\\", true, false, 'C'},
      {"c:\\work\\docs", "C:\\WORK\\DOCS\\*.*", true, "D:\\B\\..\\BACKUP", "D:\\BACKUP", true, false, 'D'},
      // A directory and a pattern.
      {"*.TXT", "C:\\WORK\\*.TXT", true, "D:\\B\\*.BAK", "D:\\B\\*.BAK", true, false, 'D'},
      {"C:\\*.TXT", "C:\\*.TXT", true, "D:\\*.BAK", "D:\\*.BAK", true, false, 'D'},
      {"*.TXT", "C:\\WORK\\*.TXT", true, "D:\\NOPE\\*.BAK", "D:\\NOPE\\*.BAK", false, false, 'D'},
      // A target with the source's own last component stands for its directory.
      {"*.TXT", "C:\\WORK\\*.TXT", true, "D:\\B\\*.TXT", "D:\\B", true, false, 'D'},
      {"report.txt", "C:\\WORK\\REPORT.TXT", true, "D:\\B\\REPORT.TXT", "D:\\B", true, false, 'D'},
      {"report.txt", "C:\\WORK\\REPORT.TXT", true, "D:\\REPORT.TXT", "D:", true, false, 'D'},
      // Nothing of that name.
      {"NOFILE.TXT", "C:\\WORK\\NOFILE.TXT", false, "DOCS", "C:\\WORK\\DOCS", true, false, 'C'},
      {"report.txt", "C:\\WORK\\REPORT.TXT", true, "D:\\NEWDIR", "D:\\NEWDIR", false, false, 'D'},
      {"C:\\W*\\X.TXT", "C:\\W*\\X.TXT", false, "D:\\B", "D:\\B", true, false, 'D'},
      {"DOCS\\NONE\\", "C:\\WORK\\DOCS\\NONE", false, "D:\\B", "D:\\B", true, false, 'D'},
      // The source's drive stays current, so a target without a drive is
      // expanded against it, even one found as a file in StartDir.
      {"A:*.TXT", "A:\\*.TXT", true, "NEW", "A:\\NEW", false, false, 'A'},
      {"A:", "A:\\*.*", true, "OLD.TXT", "A:\\OLD.TXT", true, true, 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("source '" + c.source + "', target '" + c.target + "'");
    drives_.Start("C:\\WORK");
    ASSERT_EQ(Dos().ChangeDir("D:\\B"), 0);
    ASSERT_EQ(Dos().ChangeDir("C:"), 0);

    ResolvedPath source = ResolvePath(PathText(Ref(c.source)), Kind::Source, Work, PathText());
    ResolvedPath target = ResolvePath(PathText(Ref(c.target)), Kind::Target, Work, source.Path);

    EXPECT_EQ(Str(source.Path), c.sourceOut);
    EXPECT_EQ(source.Valid, c.sourceValid);
    EXPECT_EQ(Str(target.Path), c.targetOut);
    EXPECT_EQ(target.Valid, c.targetValid);
    EXPECT_EQ(target.NamesFile, c.namesFile);
    EXPECT_EQ(Dos().CurrentDrive(), c.driveAfter);
    // The probes leave every drive's directory as they found it.
    EXPECT_EQ(Dir(1), "A:\\");
    EXPECT_EQ(Dir(3), "C:\\WORK");
    EXPECT_EQ(Dir(4), "D:\\B");
  }
}

// Every path the resolution hands the services is a full form (a drive,
// ":\", no "." or ".." component, upper case), whatever was typed: a DOS
// kernel may refuse the text as typed (FreeDOS refuses a ".." above the
// root) where it takes its full form. Only a drive alone ("D:") is given
// as it is, to select the drive.
class PathRecorder final : public ForwardingServices {
 public:
  explicit PathRecorder(DosServices& inner) : ForwardingServices(inner) {}
  std::vector<std::string> Paths;
  DosError ChangeDir(TextRef path) override { return Note(path), ForwardingServices::ChangeDir(path); }
  DosError GetAttributes(TextRef path, uint8_t& attr) override {
    return Note(path), ForwardingServices::GetAttributes(path, attr);
  }
  DosError FindFirst(TextRef pattern, uint8_t attr, SearchRec& rec) override {
    return Note(pattern), ForwardingServices::FindFirst(pattern, attr, rec);
  }
  DosError OpenFile(TextRef path, FileHandle& file) override { return Note(path), ForwardingServices::OpenFile(path, file); }

 private:
  void Note(TextRef path) { Paths.push_back(Str(path)); }
};

TEST_F(Drives, ResolvePathGivesTheServicesFullFormsOnly) {
  struct Case {
    std::string source, sourceOut;
    bool sourceValid;
    std::string target, targetOut;
    bool targetValid;
  };
  const Case cases[] = {
      {"C:\\..\\..\\A.TXT", "C:\\A.TXT", true, "D:\\..\\B", "D:\\B", true},
      {"..\\..\\..\\A.TXT", "C:\\A.TXT", true, "D:\\..\\..\\D.TXT", "D:\\D.TXT", true},
      {"c:\\work\\..\\..\\w\\a.txt", "C:\\W\\A.TXT", true, "..\\..\\OLD.TXT", "C:\\OLD.TXT", false},
      {"DOCS\\..\\REPORT.TXT", "C:\\WORK\\REPORT.TXT", true, ".\\OLD.TXT", "C:\\WORK\\OLD.TXT", true},
      {"C:\\..\\WORK\\DOCS", "C:\\WORK\\DOCS\\*.*", true, "D:\\..\\B\\..\\BACKUP\\", "D:\\BACKUP", true},
      {"\\..\\WORK\\*.TXT", "C:\\WORK\\*.TXT", true, "D:..\\..\\B\\*.BAK", "D:\\B\\*.BAK", true},
      {"C:\\..\\NOFILE.TXT", "C:\\NOFILE.TXT", false, "D:\\..", "D:\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("source '" + c.source + "', target '" + c.target + "'");
    PathRecorder recorder(drives_.Start("C:\\WORK"));
    DosServices* host = ActiveServices;
    ActiveServices = &recorder;
    ResolvedPath source = ResolvePath(PathText(Ref(c.source)), Kind::Source, Work, PathText());
    ResolvedPath target = ResolvePath(PathText(Ref(c.target)), Kind::Target, Work, source.Path);
    ActiveServices = host;

    EXPECT_EQ(Str(source.Path), c.sourceOut);
    EXPECT_EQ(source.Valid, c.sourceValid);
    EXPECT_EQ(Str(target.Path), c.targetOut);
    EXPECT_EQ(target.Valid, c.targetValid);
    for (const std::string& path : recorder.Paths) {
      if (path.size() == 2 && path[1] == ':') continue;
      EXPECT_EQ(Str(ExpandPath(Ref(path))), path) << "given as it was typed";
    }
  }
}

// A relative path that the directory in front makes longer than 79
// characters is not usable: cut, it would name something else. The cut form
// is what the run shows; a path that just fits is usable.
TEST_F(Drives, ResolvePathRefusesAFullFormLongerThan79) {
  drives_.Start("C:\\WORK");
  for (size_t length : {71u, 72u}) {
    const std::string pattern = "*" + std::string(length - 1, 'A');
    ResolvedPath source = ResolvePath(PathText(Ref(pattern)), Kind::Source, Work, PathText());
    bool fits = length + 8 <= 79;
    EXPECT_EQ(source.Valid, fits) << length;
    EXPECT_EQ(source.TooLong, !fits) << length;
    EXPECT_EQ(Str(source.Path), ("C:\\WORK\\" + pattern).substr(0, 79)) << length;
  }
}

// A drive that does not exist cannot be selected to probe it, nor selected
// again to restore it: the run ends with run-time error 15.
TEST_F(Drives, ResolvePathOnAMissingDriveIsRunTimeError15) {
  drives_.Start("C:\\WORK");
  unit::Ending end = unit::RunToEnd([] { ResolvePath(PathText("Q:\\X.TXT"), Kind::Source, Work, PathText()); });
  EXPECT_TRUE(end.Exited);
  EXPECT_EQ(end.Code, 15);
  EXPECT_EQ(end.Out.rfind("Runtime error 015 at ", 0), 0u) << end.Out;
}

}  // namespace
