// Files and directories through the index: case folding, read-only as the
// layer's own rule, rename that never replaces, the search snapshot, one file
// under two spellings.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>

#include "fixture.h"
#include "platform/host/dos_time.h"
#include "platform/host/errno_map.h"

using namespace hosttest;

namespace {

std::string ReadAll(HostServices& dos, const std::string& path) {
  FileHandle file;
  if (dos.OpenFile(L(path), file) != DosErr::None) return "<cannot open>";
  std::string all;
  char buffer[4096];
  uint16_t done = 0;
  while (dos.ReadFile(file, buffer, sizeof buffer, done) == DosErr::None && done != 0) all.append(buffer, done);
  if (dos.CloseFile(file) != DosErr::None) return "<cannot close>";
  return all;
}

}  // namespace

TEST(HostFiles, ExactUpperCaseSpellingWinsThenByteOrder) {
  Rig rig;
  rig.Tree.File("c/one/readme.txt", "lower");
  rig.Tree.File("c/one/README.TXT", "upper");
  rig.Tree.File("c/one/Readme.TXT", "mixed");
  rig.Tree.File("c/two/readme.txt", "lower");
  rig.Tree.File("c/two/Readme.TXT", "mixed");  // "R" sorts before "r"
  HostServices& dos = rig.Start({{'C', "c"}});
  EXPECT_EQ(rig.List("C:\\ONE\\*.*"), std::vector<std::string>{"README.TXT"});
  EXPECT_EQ(ReadAll(dos, "C:\\ONE\\readme.txt"), "upper");
  EXPECT_EQ(ReadAll(dos, "c:\\two\\README.TXT"), "mixed");

  // The winner goes; the hidden spellings stay hidden and untouched, and a
  // new file of the name is spelt in upper case.
  ASSERT_EQ(dos.DeleteFile(L("C:\\TWO\\README.TXT")), DosErr::None);
  EXPECT_FALSE(rig.Tree.Exists("c/two/Readme.TXT"));
  uint8_t attr = 0;
  EXPECT_EQ(dos.GetAttributes(L("C:\\TWO\\README.TXT"), attr), DosErr::FileNotFound);
  EXPECT_EQ(dos.DeleteFile(L("C:\\TWO\\README.TXT")), DosErr::FileNotFound);
  ASSERT_EQ(dos.RenameFile(L("C:\\ONE\\README.TXT"), L("C:\\TWO\\README.TXT")), DosErr::None);
  EXPECT_EQ(ReadAll(dos, "C:\\TWO\\README.TXT"), "upper");
  EXPECT_EQ(rig.Tree.Read("c/two/readme.txt"), "lower");
  EXPECT_EQ(rig.List("C:\\ONE\\*.*"), std::vector<std::string>{});
  ASSERT_EQ(NewFile(dos, "C:\\ONE\\README.TXT"), DosErr::None);
  EXPECT_EQ(rig.Tree.Read("c/one/README.TXT"), "");
  EXPECT_EQ(rig.Tree.Read("c/one/readme.txt"), "lower");
  EXPECT_EQ(rig.Tree.Read("c/one/Readme.TXT"), "mixed");
}

TEST(HostFiles, NewNamesAreSpeltInUpperCase) {
  Rig rig;
  rig.Tree.File("c/old.txt", "x");
  HostServices& dos = rig.Start({{'C', "c"}});
  ASSERT_EQ(NewFile(dos, "c:\\new.txt"), DosErr::None);
  EXPECT_EQ(dos.MakeDir(L("c:\\newdir")), DosErr::None);
  EXPECT_EQ(dos.RenameFile(L("c:\\old.txt"), L("c:\\newdir\\moved.txt")), DosErr::None);
  EXPECT_TRUE(rig.Tree.Exists("c/NEW.TXT"));
  EXPECT_TRUE(rig.Tree.Exists("c/NEWDIR/MOVED.TXT"));
  EXPECT_FALSE(rig.Tree.Exists("c/old.txt"));
  // The index knows about its own changes without reading the directory again.
  EXPECT_EQ(rig.List("C:\\*.*"), std::vector<std::string>{"NEW.TXT"});
  EXPECT_EQ(rig.List("C:\\NEWDIR\\*.*"), std::vector<std::string>{"MOVED.TXT"});
  EXPECT_EQ(dos.MakeDir(L("C:\\NEWDIR")), DosErr::AccessDenied);
  EXPECT_EQ(dos.MakeDir(L("C:\\NEW.TXT")), DosErr::AccessDenied);
  EXPECT_EQ(dos.MakeDir(L("C:\\NOPE\\SUB")), DosErr::PathNotFound);
}

TEST(HostFiles, ReadOnlyHoldsEvenForRoot) {
  Rig rig;
  rig.Tree.File("c/RO.TXT", "keep", 0444);
  HostServices& dos = rig.Start({{'C', "c"}});
  FileHandle file;
  uint8_t attr = 0;
  EXPECT_EQ(dos.GetAttributes(L("C:\\RO.TXT"), attr), DosErr::None);
  EXPECT_EQ(attr, DosAttr::ReadOnly | DosAttr::Archive);
  EXPECT_EQ(dos.OpenFile(L("C:\\RO.TXT"), file), DosErr::AccessDenied);
  EXPECT_EQ(dos.CreateTemporary(L("C:\\RO.TXT"), FileHandle{}, file), DosErr::AccessDenied);
  EXPECT_EQ(dos.DeleteFile(L("C:\\RO.TXT")), DosErr::AccessDenied);
  EXPECT_EQ(rig.Tree.Read("c/RO.TXT"), "keep");
  // DOS renames a read-only file.
  EXPECT_EQ(dos.RenameFile(L("C:\\RO.TXT"), L("C:\\RO2.TXT")), DosErr::None);
}

TEST(HostFiles, RenameNeverReplacesWhateverTheCase) {
  for (const char* existing : {"B.TXT", "b.txt", "B.txt"}) {
    Rig rig;
    rig.Tree.File("c/A.TXT", "a");
    rig.Tree.File(std::string("c/") + existing, "b");
    HostServices& dos = rig.Start({{'C', "c"}});
    EXPECT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("C:\\B.TXT")), DosErr::AccessDenied) << existing;
    EXPECT_EQ(rig.Tree.Read("c/A.TXT"), "a");
    EXPECT_EQ(rig.Tree.Read(std::string("c/") + existing), "b");
  }
}

// A name held on the host by a link the drive does not show (it leads out
// of the drive), under another spelling: a rename to that name makes the
// program's own, which is the one the index keeps.
TEST(HostFiles, ANameHeldByAnUnseenSpellingTakesTheRenamedFile) {
  Rig rig;
  rig.Tree.File("outside/KEEP.TXT", "outside");
  rig.Tree.File("c/B.TXT", "b");
  symlink(rig.Tree.Path("outside/KEEP.TXT").c_str(), rig.Tree.Path("c/a.txt").c_str());
  HostServices& dos = rig.Start({{'C', "c"}});
  uint8_t attr = 0;
  ASSERT_EQ(dos.GetAttributes(L("C:\\A.TXT"), attr), DosErr::FileNotFound);
  ASSERT_EQ(dos.RenameFile(L("C:\\B.TXT"), L("C:\\A.TXT")), DosErr::None);
  EXPECT_EQ(ReadAll(dos, "C:\\A.TXT"), "b");
  EXPECT_EQ(rig.List("C:\\*.*"), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(dos.DeleteFile(L("C:\\A.TXT")), DosErr::None);
  EXPECT_EQ(dos.GetAttributes(L("C:\\A.TXT"), attr), DosErr::FileNotFound);
  EXPECT_EQ(rig.List("C:\\*.*"), std::vector<std::string>{});
  // The index holds no trace of the hidden spelling any more: the name is
  // the program's to make again.
  EXPECT_EQ(NewFile(dos, "C:\\A.TXT", "new"), DosErr::None);
  EXPECT_EQ(ReadAll(dos, "C:\\A.TXT"), "new");
  EXPECT_EQ(rig.Tree.Read("outside/KEEP.TXT"), "outside");
}

TEST(HostFiles, RenameRaceStillNeverReplaces) {
  // A file that appears behind the index's back is not replaced either.
  Rig rig;
  rig.Tree.File("c/A.TXT", "a");
  HostServices& dos = rig.Start({{'C', "c"}});
  EXPECT_EQ(rig.List("C:\\*.*"), std::vector<std::string>{"A.TXT"});
  rig.Tree.File("c/B.TXT", "late");
  EXPECT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("C:\\B.TXT")), DosErr::AccessDenied);
  EXPECT_EQ(rig.Tree.Read("c/B.TXT"), "late");
}

TEST(HostFiles, RenameErrors) {
  Rig rig;
  rig.Tree.File("c/A.TXT", "a");
  rig.Tree.Dir("c/SUB");
  rig.Tree.Dir("d");
  HostServices& dos = rig.Start({{'C', "c"}, {'D', "d"}});
  EXPECT_EQ(dos.RenameFile(L("C:\\NONE.TXT"), L("C:\\B.TXT")), DosErr::FileNotFound);
  EXPECT_EQ(dos.RenameFile(L("C:\\NODIR\\A.TXT"), L("C:\\B.TXT")), DosErr::PathNotFound);
  EXPECT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("C:\\NODIR\\B.TXT")), DosErr::PathNotFound);
  EXPECT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("D:\\A.TXT")), DosErr::NotSameDevice);
  EXPECT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("C:\\SUB")), DosErr::AccessDenied);
  EXPECT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("C:\\A.TXT")), DosErr::AccessDenied);
  EXPECT_EQ(dos.RenameFile(L("C:\\SUB"), L("C:\\SUB2")), DosErr::None);  // a directory, in place
  EXPECT_TRUE(rig.Tree.Exists("c/A.TXT"));
}

TEST(HostFiles, SearchIsASnapshotInByteOrder) {
  Rig rig;
  for (const char* name : {"b.txt", "A.TXT", "_X.TXT", "0.TXT", "a!.txt", "AB.TXT", "A.DOC", "Z.TXT"})
    rig.Tree.File(std::string("c/") + name, name);
  rig.Tree.Dir("c/DIR.TXT");
  HostServices& dos = rig.Start({{'C', "c"}});
  EXPECT_EQ(rig.List("C:\\*.TXT"),
            (std::vector<std::string>{"0.TXT", "A!.TXT", "A.TXT", "AB.TXT", "B.TXT", "Z.TXT", "_X.TXT"}));

  // Renaming inside the searched directory meets every listed file once and
  // no new name at all, even one the pattern matches and that sorts later.
  std::vector<std::string> met;
  SearchRec rec;
  for (DosError e = dos.FindFirst(L("C:\\*.TXT"), 0, rec); e == DosErr::None; e = dos.FindNext(rec)) {
    std::string name = S(rec.Name);
    met.push_back(name);
    EXPECT_EQ(dos.RenameFile(L("C:\\" + name), L("C:\\Z" + name.substr(0, name.find('.')) + ".TXT")), DosErr::None) << name;
  }
  EXPECT_EQ(met, (std::vector<std::string>{"0.TXT", "A!.TXT", "A.TXT", "AB.TXT", "B.TXT", "Z.TXT", "_X.TXT"}));
}

TEST(HostFiles, SearchSkipsAListedNameThatNowNamesAnotherFile) {
  // A.TXT replaces B.TXT before the search reaches it: the B.TXT found then
  // is A's file, which was already met.
  Rig rig;
  rig.Tree.File("c/A.TXT", "a");
  rig.Tree.File("c/B.TXT", "b");
  HostServices& dos = rig.Start({{'C', "c"}});
  SearchRec rec;
  ASSERT_EQ(dos.FindFirst(L("C:\\*.TXT"), 0, rec), DosErr::None);
  EXPECT_EQ(S(rec.Name), "A.TXT");
  ASSERT_EQ(dos.DeleteFile(L("C:\\B.TXT")), DosErr::None);
  ASSERT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("C:\\B.TXT")), DosErr::None);
  EXPECT_EQ(dos.FindNext(rec), DosErr::NoMoreFiles);
}

TEST(HostFiles, SearchResultsAndFailures) {
  Rig rig;
  rig.Tree.File("c/DOCS/A.TXT", "12345", 0444);
  struct timespec times[2] = {{0, UTIME_OMIT}, {dostime::Unpack((14u << 9 | 7u << 5 | 15u) << 16 | (9u << 11 | 30u << 5 | 21u)), 0}};
  utimensat(AT_FDCWD, rig.Tree.Path("c/DOCS/A.TXT").c_str(), times, 0);
  HostServices& dos = rig.Start({{'C', "c"}});
  SearchRec rec;
  ASSERT_EQ(dos.FindFirst(L("C:\\DOCS\\*.*"), 0, rec), DosErr::None);
  // The name is all a search gives: size, date and the read-only bit would
  // cost a look at every file, and the program never reads them.
  EXPECT_EQ(S(rec.Name), "A.TXT");
  EXPECT_EQ(dos.FindNext(rec), DosErr::NoMoreFiles);
  EXPECT_EQ(dos.FindNext(rec), DosErr::NoMoreFiles);

  EXPECT_EQ(dos.FindFirst(L("C:\\DOCS\\*.BAK"), 0, rec), DosErr::NoMoreFiles);
  EXPECT_EQ(dos.FindFirst(L("C:\\*.*"), 0, rec), DosErr::NoMoreFiles);  // a directory is no normal file
  EXPECT_EQ(dos.FindFirst(L("C:\\NONE\\*.*"), 0, rec), DosErr::PathNotFound);
  EXPECT_EQ(dos.FindFirst(L("C:\\DOCS\\A.TXT"), 0, rec), DosErr::None);
}

TEST(HostFiles, SameFileSeesThroughSpellings) {
  Rig rig;
  rig.Tree.File("share/A.TXT", "a");
  rig.Tree.File("share/B.TXT", "b");
  link(rig.Tree.Path("share/A.TXT").c_str(), rig.Tree.Path("share/HARD.TXT").c_str());
  HostServices& dos = rig.Start({{'C', "share"}, {'D', "share"}});
  EXPECT_TRUE(dos.SameFile(L("C:\\A.TXT"), L("D:\\a.txt")));
  EXPECT_TRUE(dos.SameFile(L("C:\\A.TXT"), L("C:\\HARD.TXT")));
  EXPECT_FALSE(dos.SameFile(L("C:\\A.TXT"), L("D:\\B.TXT")));
  EXPECT_FALSE(dos.SameFile(L("C:\\A.TXT"), L("D:\\NONE.TXT")));
  // Two drives on one directory share what the program did through either.
  ASSERT_EQ(dos.DeleteFile(L("C:\\B.TXT")), DosErr::None);
  uint8_t attr = 0;
  EXPECT_EQ(dos.GetAttributes(L("D:\\B.TXT"), attr), DosErr::FileNotFound);
}

TEST(HostFiles, HandlesWriteInPlaceAndRefuseDirectories) {
  Rig rig;
  rig.Tree.File("c/OLD.TXT", "old content");
  rig.Tree.Dir("c/DIR");
  HostServices& dos = rig.Start({{'C', "c"}});
  FileHandle file;
  ASSERT_EQ(dos.OpenFile(L("C:\\old.txt"), file), DosErr::None);
  uint16_t done = 0;
  EXPECT_EQ(dos.WriteFile(file, "new", 3, done), DosErr::None);
  EXPECT_EQ(done, 3);
  // Unlike DOS's own call, a write of nothing cuts nothing.
  EXPECT_EQ(dos.WriteFile(file, "", 0, done), DosErr::None);
  uint32_t size = 0;
  EXPECT_EQ(dos.FileSize(file, size), DosErr::None);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(dos.CloseFile(file), DosErr::None);
  EXPECT_EQ(dos.CloseFile(file), DosErr::InvalidHandle);
  EXPECT_EQ(rig.Tree.Read("c/OLD.TXT"), "new content");
  EXPECT_EQ(dos.OpenFile(L("C:\\DIR"), file), DosErr::AccessDenied);
  EXPECT_EQ(dos.DeleteFile(L("C:\\DIR")), DosErr::AccessDenied);
  EXPECT_EQ(dos.OpenFile(L("C:\\NONE.TXT"), file), DosErr::FileNotFound);
  EXPECT_EQ(dos.OpenFile(L("C:\\NONE\\X.TXT"), file), DosErr::PathNotFound);
  EXPECT_EQ(dos.ReadFile(FileHandle{}, nullptr, 0, done), DosErr::InvalidHandle);
}

TEST(HostFiles, TimesArePackedDosTimes) {
  Rig rig;
  rig.Tree.File("c/A.TXT", "a");
  HostServices& dos = rig.Start({{'C', "c"}});
  FileHandle file;
  ASSERT_EQ(dos.OpenFile(L("C:\\A.TXT"), file), DosErr::None);
  uint32_t stamp = (14u << 9 | 7u << 5 | 15u) << 16 | (9u << 11 | 30u << 5 | 21u);  // 1994-07-15 09:30:42
  EXPECT_EQ(dos.SetFileTime(file, stamp), DosErr::None);
  uint32_t read = 0;
  EXPECT_EQ(dos.GetFileTime(file, read), DosErr::None);
  EXPECT_EQ(read, stamp);
  ASSERT_EQ(dos.CloseFile(file), DosErr::None);
  EXPECT_EQ(dos.GetFileTime(file, read), DosErr::InvalidHandle);

  // Outside 1980-2107 the time is clamped, odd seconds go down to even.
  EXPECT_EQ(dostime::Pack(0), 0x00210000u);
  EXPECT_EQ(dostime::Pack(8000000000LL), (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u));
  EXPECT_EQ(dostime::Pack(dostime::Unpack(stamp) + 1), stamp);
}

TEST(HostFiles, ErrnoBecomesDosNumbers) {
  using dosmap::FromErrno;
  using dosmap::Op;
  struct Case {
    int Errno;
    Op During;
    uint16_t Dos;
  } cases[] = {
      {ENOENT, Op::File, 2},   {ENOENT, Op::Path, 3},  {ENOTDIR, Op::File, 3}, {EMFILE, Op::File, 4},
      {ENFILE, Op::File, 4},   {EACCES, Op::File, 5},  {EPERM, Op::File, 5},   {EISDIR, Op::File, 5},
      {EEXIST, Op::File, 5},   {EXDEV, Op::File, 17},  {EROFS, Op::Write, 150}, {EIO, Op::Read, 161},
      {EIO, Op::Write, 160},   {ENXIO, Op::File, 152}, {ENODEV, Op::Read, 152}, {ENOMEDIUM, Op::File, 152},
      {ENOSPC, Op::Path, 5},   {EDQUOT, Op::File, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(FromErrno(c.Errno, c.During), c.Dos) << "errno " << c.Errno;
}

// A small tmpfs, when this process may mount one (root in CI).
class SmallMount {
 public:
  SmallMount(const std::string& dir, const char* size) : dir_(dir) {
    std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallMount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_;
};

TEST(HostFiles, FullDiskStoresWhatFitsThenNothing) {
  Rig rig;
  SmallMount disk(rig.Tree.Dir("c"), "64k");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  HostServices& dos = rig.Start({{'C', "c"}});
  FileHandle file;
  ASSERT_EQ(dos.CreateTemporary(L("C:\\BIG"), FileHandle{}, file), DosErr::None);
  std::vector<char> block(60000, 'x');
  uint32_t total = 0;
  uint16_t done = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(dos.WriteFile(file, block.data(), static_cast<uint16_t>(block.size()), done), DosErr::None);
    total += done;
    if (done < block.size()) break;
  }
  EXPECT_LT(total, 120000u);
  EXPECT_GT(total, 0u);
  ASSERT_EQ(dos.WriteFile(file, block.data(), 100, done), DosErr::None);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(dos.KeepTemporary(file, L("C:\\BIG")), DosErr::None);
  EXPECT_EQ(rig.Tree.Read("c/BIG").size(), total);
}

TEST(HostFiles, RenameAcrossHostFileSystemsInOneDriveMovesTheFile) {
  // A drive is one volume: the layer copies across the mount point itself,
  // keeping date and mode, and a replace leaves no old file beside the new.
  Rig rig;
  rig.Tree.File("c/A.TXT", "a", 0640);
  rig.Tree.File("c/B.TXT", "b", 0600);
  struct timespec times[2] = {{0, UTIME_OMIT}, {700000000, 0}};
  utimensat(AT_FDCWD, rig.Tree.Path("c/A.TXT").c_str(), times, 0);
  SmallMount other(rig.Tree.Dir("c/MNT"), "64k");
  if (!other.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  rig.Tree.File("c/MNT/B.TXT", "old");
  HostServices& dos = rig.Start({{'C', "c"}});
  EXPECT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("C:\\MNT\\A.TXT")), DosErr::None);
  EXPECT_EQ(dos.RenameFile(L("C:\\B.TXT"), L("C:\\MNT\\B.TXT")), DosErr::AccessDenied);
  EXPECT_EQ(dos.ReplaceFile(L("C:\\B.TXT"), L("C:\\MNT\\B.TXT")), DosErr::None);
  EXPECT_FALSE(rig.Tree.Exists("c/A.TXT"));
  EXPECT_FALSE(rig.Tree.Exists("c/B.TXT"));
  EXPECT_EQ(rig.Tree.Read("c/MNT/A.TXT"), "a");
  EXPECT_EQ(rig.Tree.Read("c/MNT/B.TXT"), "b");
  struct stat st;
  ASSERT_EQ(stat(rig.Tree.Path("c/MNT/A.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 700000000);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(dos.PlacedThisRun(L("C:\\MNT\\B.TXT")));
  EXPECT_EQ(rig.List("C:\\MNT\\*.*"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  DIR* dir = opendir(rig.Tree.Path("c/MNT").c_str());
  int entries = 0;
  while (readdir(dir) != nullptr) ++entries;
  closedir(dir);
  EXPECT_EQ(entries, 4);  // ".", "..", and the two files: no temporary left
}

namespace {
int HostEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  int entries = 0;
  while (readdir(dir) != nullptr) ++entries;
  closedir(dir);
  return entries - 2;
}
}  // namespace

TEST(HostFiles, ACopyIsWrittenUnseenAndNamedWhole) {
  Rig rig;
  rig.Tree.File("c/A.TXT", "new", 0750);
  rig.Tree.File("d/A.TXT", "old");
  rig.Tree.File("d/RO.TXT", "ro", 0444);
  rig.Tree.Dir("d/DIR");
  HostServices& dos = rig.Start({{'C', "c"}, {'D', "d"}});
  FileHandle source, copy, other;
  ASSERT_EQ(dos.OpenFile(L("C:\\A.TXT"), source), DosErr::None);
  EXPECT_EQ(dos.CreateTemporary(L("D:\\RO.TXT"), source, other), DosErr::AccessDenied);
  EXPECT_EQ(dos.CreateTemporary(L("D:\\DIR"), source, other), DosErr::AccessDenied);
  EXPECT_EQ(dos.CreateTemporary(L("D:\\NONE\\A.TXT"), source, other), DosErr::PathNotFound);

  // Discarded, it leaves nothing.
  ASSERT_EQ(dos.CreateTemporary(L("D:\\B.TXT"), source, other), DosErr::None);
  uint16_t done = 0;
  ASSERT_EQ(dos.WriteFile(other, "xyz", 3, done), DosErr::None);
  EXPECT_EQ(dos.DiscardTemporary(other), DosErr::None);
  EXPECT_EQ(HostEntries(rig.Tree.Path("d")), 3);

  // Kept, it replaces the old file only at the end, with the source's mode.
  ASSERT_EQ(dos.CreateTemporary(L("D:\\A.TXT"), source, copy), DosErr::None);
  ASSERT_EQ(dos.WriteFile(copy, "new", 3, done), DosErr::None);
  EXPECT_EQ(rig.Tree.Read("d/A.TXT"), "old");
  EXPECT_EQ(rig.List("D:\\*.*"), (std::vector<std::string>{"A.TXT", "RO.TXT"}));
  EXPECT_EQ(dos.KeepTemporary(copy, L("D:\\A.TXT")), DosErr::None);
  EXPECT_EQ(rig.Tree.Read("d/A.TXT"), "new");
  EXPECT_EQ(HostEntries(rig.Tree.Path("d")), 3);
  struct stat st;
  ASSERT_EQ(stat(rig.Tree.Path("d/A.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_TRUE(dos.PlacedThisRun(L("D:\\A.TXT")));

  // The source as opened: unchanged, then grown by another writer.
  EXPECT_TRUE(dos.StillAsOpened(L("C:\\A.TXT"), source));
  EXPECT_FALSE(dos.StillAsOpened(L("D:\\A.TXT"), source));
  rig.Tree.File("c/A.TXT", "newer", 0750);
  EXPECT_FALSE(dos.StillAsOpened(L("C:\\A.TXT"), source));
  EXPECT_EQ(dos.CloseFile(source), DosErr::None);
}

// A FUSE view of a directory (bindfs), when this process may mount one (root
// in CI): a file system without unnamed files, on which a copy's temporary
// has a hidden name from the start.
class BindView {
 public:
  BindView(const std::string& under, const std::string& view) : view_(view) {
    std::string command = "bindfs --no-allow-other '" + under + "' '" + view + "' 2>/dev/null";
    struct stat a, b;
    mounted_ = std::system(command.c_str()) == 0 && stat(under.c_str(), &a) == 0 && stat(view.c_str(), &b) == 0 &&
               a.st_dev != b.st_dev;
  }
  ~BindView() {
    if (mounted_) umount2(view_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string view_;
  bool mounted_;
};

// Another process makes the target's name after the program looked for it:
// the copy takes no name, the other file keeps its bytes, and no temporary
// is left, whether the copy was unnamed or had a hidden name.
TEST(HostFiles, ANameThatAppearsBeforeTheCopyIsNamedIsNeverReplaced) {
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden name" : "unnamed");
    Rig rig;
    rig.Tree.File("c/A.TXT", "ours");
    rig.Tree.Dir("d");
    std::unique_ptr<BindView> view;
    if (hidden) {
      view = std::make_unique<BindView>(rig.Tree.Dir("under"), rig.Tree.Path("d"));
      if (!view->Mounted()) GTEST_SKIP() << "cannot mount a bindfs view here";
    }
    HostServices& dos = rig.Start({{'C', "c"}, {'D', "d"}});
    FileHandle source, copy;
    ASSERT_EQ(dos.OpenFile(L("C:\\A.TXT"), source), DosErr::None);
    ASSERT_EQ(dos.CreateTemporary(L("D:\\A.TXT"), source, copy), DosErr::None);
    uint16_t done = 0;
    ASSERT_EQ(dos.WriteFile(copy, "ours", 4, done), DosErr::None);
    EXPECT_EQ(HostEntries(rig.Tree.Path("d")), hidden ? 1 : 0);
    rig.Tree.File("d/A.TXT", "theirs");
    EXPECT_EQ(dos.KeepTemporary(copy, L("D:\\A.TXT")), DosErr::AccessDenied);
    EXPECT_EQ(rig.Tree.Read("d/A.TXT"), "theirs");
    EXPECT_EQ(HostEntries(rig.Tree.Path("d")), 1);
    EXPECT_EQ(dos.CloseFile(source), DosErr::None);
  }
}

// The user agreed to replace the target seen before the question; another
// process then renames it away and puts a file of its own under its name,
// while the user answers or while the copy is written: that file is not
// replaced, and no temporary is left.
TEST(HostFiles, OnlyTheTargetAnsweredForIsReplaced) {
  for (bool whileCopying : {false, true}) {
    SCOPED_TRACE(whileCopying ? "while copying" : "while answering");
    Rig rig;
    rig.Tree.File("c/A.TXT", "ours");
    rig.Tree.File("d/A.TXT", "old");
    rig.Tree.File("d/B.TXT", "theirs");
    HostServices& dos = rig.Start({{'C', "c"}, {'D', "d"}});
    auto swap = [&] {
      ASSERT_EQ(rename(rig.Tree.Path("d/A.TXT").c_str(), rig.Tree.Path("d/A.OLD").c_str()), 0);
      ASSERT_EQ(rename(rig.Tree.Path("d/B.TXT").c_str(), rig.Tree.Path("d/A.TXT").c_str()), 0);
    };
    ASSERT_FALSE(dos.SameFile(L("C:\\A.TXT"), L("D:\\A.TXT")));
    char answer = 0;
    ASSERT_EQ(dos.ReadAnswer(answer), DosErr::None);
    if (!whileCopying) swap();
    FileHandle source, copy;
    ASSERT_EQ(dos.OpenFile(L("C:\\A.TXT"), source), DosErr::None);
    DosError created = dos.CreateTemporary(L("D:\\A.TXT"), source, copy);
    if (whileCopying) {
      ASSERT_EQ(created, DosErr::None);
      uint16_t done = 0;
      ASSERT_EQ(dos.WriteFile(copy, "ours", 4, done), DosErr::None);
      swap();
      EXPECT_EQ(dos.KeepTemporary(copy, L("D:\\A.TXT")), DosErr::FileNotFound);
    } else {
      EXPECT_EQ(created, DosErr::FileNotFound);
    }
    EXPECT_EQ(rig.Tree.Read("d/A.TXT"), "theirs");
    EXPECT_EQ(rig.Tree.Read("d/A.OLD"), "old");
    EXPECT_EQ(HostEntries(rig.Tree.Path("d")), 2);
    EXPECT_EQ(dos.CloseFile(source), DosErr::None);
  }
}

// Walks and host paths remembered from before a directory moved are not
// used after it: the old name leads nowhere (or to the new directory made in
// its place), the new name to the moved one, at every depth of the memo.
TEST(HostFiles, RenamedDirectoriesAreNotReachedByTheirOldWalk) {
  Rig rig;
  rig.Tree.File("c/A/X.TXT", "moved");
  rig.Tree.File("c/A/SUB/Y.TXT", "below");
  HostServices& dos = rig.Start({{'C', "c"}});
  uint8_t attr = 0;
  ASSERT_EQ(dos.GetAttributes(L("C:\\A\\X.TXT"), attr), DosErr::None);
  ASSERT_EQ(dos.GetAttributes(L("C:\\A\\SUB\\Y.TXT"), attr), DosErr::None);

  ASSERT_EQ(dos.RenameFile(L("C:\\A"), L("C:\\B")), DosErr::None);
  EXPECT_EQ(dos.GetAttributes(L("C:\\A\\X.TXT"), attr), DosErr::PathNotFound);
  EXPECT_EQ(dos.GetAttributes(L("C:\\A\\SUB\\Y.TXT"), attr), DosErr::PathNotFound);
  EXPECT_EQ(ReadAll(dos, "C:\\B\\X.TXT"), "moved");
  EXPECT_EQ(ReadAll(dos, "C:\\B\\SUB\\Y.TXT"), "below");

  // A new directory under the old name is a directory of its own, and the
  // moved one keeps its host place once more after a second move.
  ASSERT_EQ(dos.MakeDir(L("C:\\A")), DosErr::None);
  EXPECT_EQ(dos.GetAttributes(L("C:\\A\\X.TXT"), attr), DosErr::FileNotFound);
  EXPECT_EQ(rig.List("C:\\A\\*.*"), std::vector<std::string>{});
  ASSERT_EQ(dos.RenameFile(L("C:\\B\\SUB"), L("C:\\B\\LOW")), DosErr::None);
  EXPECT_EQ(ReadAll(dos, "C:\\B\\LOW\\Y.TXT"), "below");
  EXPECT_EQ(dos.GetAttributes(L("C:\\B\\SUB\\Y.TXT"), attr), DosErr::PathNotFound);
  EXPECT_TRUE(rig.Tree.Exists("c/B/LOW/Y.TXT"));
  EXPECT_FALSE(rig.Tree.Exists("c/A/X.TXT"));
}

// What a path was found to be holds only while every table on its way says
// the same, whichever drive changed the table: two drives over one tree share
// it.
TEST(HostFiles, ALocatedPathGoesStaleWithAnyChangeOnItsWay) {
  Rig rig;
  rig.Tree.File("c/A/SUB/Y.TXT", "y");
  HostServices& dos = rig.Start({{'C', "c"}, {'D', "c/A"}});
  uint8_t attr = 0;
  // The file's own table, changed through the other drive.
  ASSERT_EQ(dos.GetAttributes(L("C:\\A\\SUB\\NEW.TXT"), attr), DosErr::FileNotFound);
  ASSERT_EQ(NewFile(dos, "D:\\SUB\\NEW.TXT"), DosErr::None);
  EXPECT_EQ(dos.GetAttributes(L("C:\\A\\SUB\\NEW.TXT"), attr), DosErr::None);
  // A table further up: the directory renamed, and a new one made in its
  // place, through the other drive.
  ASSERT_EQ(dos.RenameFile(L("D:\\SUB"), L("D:\\LOW")), DosErr::None);
  ASSERT_EQ(dos.MakeDir(L("D:\\SUB")), DosErr::None);
  EXPECT_EQ(rig.List("C:\\A\\SUB\\*.*"), std::vector<std::string>{});
  EXPECT_EQ(rig.List("C:\\A\\LOW\\*.*"), (std::vector<std::string>{"NEW.TXT", "Y.TXT"}));
}

// A bare name is the name in the directory current at the time, whatever the
// same full path was found to be before; a full path made current again is
// the directory its way leads to now.
TEST(HostFiles, ABareNameAndADirectoryEnteredAgainAreAsTheyAreNow) {
  Rig rig;
  rig.Tree.File("c/A/X.TXT", "a");
  rig.Tree.File("c/B/X.TXT", "b");
  rig.Tree.File("c/X.TXT", "root");
  HostServices& dos = rig.Start({{'C', "c"}});
  uint8_t attr = 0;
  ASSERT_EQ(dos.ChangeDir(L("C:\\A")), DosErr::None);
  ASSERT_EQ(dos.GetAttributes(L("C:\\A\\X.TXT"), attr), DosErr::None);
  EXPECT_EQ(ReadAll(dos, "X.TXT"), "a");
  ASSERT_EQ(dos.ChangeDir(L("C:\\B")), DosErr::None);
  ASSERT_EQ(dos.GetAttributes(L("C:\\X.TXT"), attr), DosErr::None);
  EXPECT_EQ(ReadAll(dos, "X.TXT"), "b");
  ASSERT_EQ(dos.DeleteFile(L("C:\\B\\X.TXT")), DosErr::None);
  EXPECT_EQ(dos.GetAttributes(L("X.TXT"), attr), DosErr::FileNotFound);

  ASSERT_EQ(dos.ChangeDir(L("C:\\A")), DosErr::None);
  ASSERT_EQ(dos.RenameFile(L("C:\\A"), L("C:\\OLD")), DosErr::None);
  EXPECT_EQ(dos.ChangeDir(L("C:\\A")), DosErr::PathNotFound);
  ASSERT_EQ(dos.MakeDir(L("C:\\A")), DosErr::None);
  ASSERT_EQ(dos.ChangeDir(L("C:\\A")), DosErr::None);
  EXPECT_EQ(dos.GetAttributes(L("X.TXT"), attr), DosErr::FileNotFound);
  EXPECT_EQ(ReadAll(dos, "C:\\OLD\\X.TXT"), "a");
}
