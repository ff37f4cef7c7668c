// Drives: the drive list, where a run starts, drives that do not exist or are
// not ready, and the edge of a drive that no path crosses.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "fixture.h"

using namespace hosttest;

TEST(HostDrives, DriveListParses) {
  std::vector<DriveMapping> drives;
  EXPECT_EQ(ParseDriveList("C=/srv/dos/c;d=/mnt/usb;E=rel/dir", "/work", drives), "");
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].Letter, 'C');
  EXPECT_EQ(drives[0].HostDir, "/srv/dos/c");
  EXPECT_EQ(drives[1].Letter, 'D');
  EXPECT_EQ(drives[2].HostDir, "/work/rel/dir");
  EXPECT_EQ(ParseDriveList("Z=/a=b", "/", drives), "");
  EXPECT_EQ(drives[0].HostDir, "/a=b");
  EXPECT_EQ(ParseDriveList("", "/", drives), "");
  EXPECT_TRUE(drives.empty());
  // An empty entry, such as a closing ";", stands for no drive.
  EXPECT_EQ(ParseDriveList(";C=/a;;D=/b;", "/", drives), "");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[1].HostDir, "/b");
}

TEST(HostDrives, MalformedDriveListsAreNamed) {
  struct Case {
    const char* List;
    const char* Fault;
  } cases[] = {
      {"C", "has no \"=\""},
      {"C=/a;D", "has no \"=\""},
      {"1=/a", "not a drive letter"},
      {"CD=/a", "not a drive letter"},
      {"=/a", "not a drive letter"},
      {"\xc4=/a", "not a drive letter"},
      {"C=", "empty path"},
      {"C=/a;c=/b", "given twice"},
  };
  for (const Case& c : cases) {
    std::vector<DriveMapping> drives;
    std::string fault = ParseDriveList(c.List, "/", drives);
    EXPECT_EQ(fault.rfind("tarvex: TARVEX_DRIVES: ", 0), 0u) << c.List << ": " << fault;
    EXPECT_NE(fault.find(c.Fault), std::string::npos) << c.List << ": " << fault;
  }
}

void StartWithDriveList(const char* list) {
  setenv("TARVEX_DRIVES", list, 1);
  char name[] = "tarvex";
  char* argv[] = {name, nullptr};
  HostServicesFromEnvironment(1, argv);
  std::exit(0);
}

TEST(HostDrivesDeathTest, MalformedDriveListEndsWith125) {
  EXPECT_EXIT(StartWithDriveList("C=/a;C=/b"), testing::ExitedWithCode(125), "tarvex: TARVEX_DRIVES: drive C: is given twice");
  EXPECT_EXIT(StartWithDriveList("C=/a"), testing::ExitedWithCode(0), "");
}

TEST(HostDrives, StartsInTheDeepestDriveThatNamesTheWorkingDirectory) {
  struct Case {
    const char* Cwd;
    const char* Expected;  // current drive and directory
  } cases[] = {
      {"c", "C:\\"},
      {"c/docs", "C:\\DOCS"},
      {"c/d/work", "D:\\WORK"},  // D lies inside C: the deeper one wins
      {"c/Long name/x", "C:\\"},  // not a DOS name: first drive, at its root
      {"e", "E:\\"},
      {"outside", "C:\\"},
      {"c/twice", "C:\\"},  // "twice" is hidden behind "TWICE"
      {"c/TWICE", "C:\\TWICE"},
  };
  for (const Case& c : cases) {
    Rig rig;
    for (const char* dir : {"c/docs", "c/d/work", "c/Long name/x", "e", "outside", "c/twice", "c/TWICE"})
      rig.Tree.Dir(dir);
    HostServices& dos = rig.Start({{'C', "c"}, {'D', "c/d"}, {'E', "e"}}, c.Cwd);
    PathText current;
    dos.CurrentDir(0, current);
    EXPECT_EQ(S(current), c.Expected) << c.Cwd;
    EXPECT_EQ(dos.CurrentDrive(), c.Expected[0]) << c.Cwd;
  }
}

TEST(HostDrives, WithoutAListTheWorkingDirectoryIsDriveC) {
  Rig rig;
  rig.Tree.File("work/A.TXT", "a");
  HostServices& dos = rig.Start({}, "work");
  PathText current;
  dos.CurrentDir(0, current);
  EXPECT_EQ(S(current), "C:\\");
  uint8_t attr = 0;
  EXPECT_EQ(dos.GetAttributes(L("C:\\A.TXT"), attr), DosErr::None);
  EXPECT_EQ(dos.ChangeDir(L("D:")), DosErr::InvalidDrive);
}

TEST(HostDrives, UnlistedDrivesDoNotExist) {
  Rig rig;
  rig.Tree.File("c/A.TXT", "a");
  HostServices& dos = rig.Start({{'C', "c"}});
  uint8_t attr = 0;
  FileHandle file;
  SearchRec rec;
  EXPECT_EQ(dos.ChangeDir(L("Q:")), DosErr::InvalidDrive);
  EXPECT_EQ(dos.ChangeDir(L("Q:\\X")), DosErr::InvalidDrive);
  EXPECT_EQ(dos.CurrentDrive(), 'C');  // a refused selection changes nothing
  EXPECT_EQ(dos.GetAttributes(L("Q:\\A.TXT"), attr), DosErr::PathNotFound);
  EXPECT_EQ(dos.OpenFile(L("Q:\\A.TXT"), file), DosErr::PathNotFound);
  EXPECT_EQ(dos.FindFirst(L("Q:\\*.*"), 0, rec), DosErr::PathNotFound);
  EXPECT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("Q:\\A.TXT")), DosErr::NotSameDevice);
  PathText dir;
  dos.CurrentDir(17, dir);
  EXPECT_EQ(S(dir), "Q:\\");
}

TEST(HostDrives, ADriveWithoutItsDirectoryIsNotReady) {
  Rig rig;
  rig.Tree.Dir("c");
  rig.Tree.File("plain", "not a directory");
  HostServices& dos = rig.Start({{'C', "c"}, {'D', "missing"}, {'E', "plain"}});
  for (char drive : {'D', 'E'}) {
    std::string root = std::string(1, drive) + ":\\";
    uint8_t attr = 0;
    FileHandle file;
    SearchRec rec;
    EXPECT_EQ(dos.ChangeDir(L(std::string(1, drive) + ":")), DosErr::None) << drive;  // selecting is no access
    EXPECT_EQ(dos.ChangeDir(L(root)), DosErr::DriveNotReady) << drive;
    EXPECT_EQ(dos.GetAttributes(L(root + "A.TXT"), attr), DosErr::DriveNotReady) << drive;
    EXPECT_EQ(dos.CreateTemporary(L(root + "A.TXT"), FileHandle{}, file), DosErr::DriveNotReady) << drive;
    EXPECT_EQ(dos.MakeDir(L(root + "NEW")), DosErr::DriveNotReady) << drive;
    EXPECT_EQ(dos.FindFirst(L(root + "*.*"), 0, rec), DosErr::DriveNotReady) << drive;
    PathText dir;
    dos.CurrentDir(0, dir);
    EXPECT_EQ(S(dir), root);
  }
  EXPECT_FALSE(rig.Tree.Exists("missing"));
}

TEST(HostDrives, ChangeDirSelectsThenChanges) {
  Rig rig;
  rig.Tree.Dir("c/A/B");
  rig.Tree.Dir("d/X");
  rig.Tree.File("c/FILE", "f");
  HostServices& dos = rig.Start({{'C', "c"}, {'D', "d"}});
  PathText dir;
  EXPECT_EQ(dos.ChangeDir(L("a")), DosErr::None);
  EXPECT_EQ(dos.ChangeDir(L("b")), DosErr::None);
  dos.CurrentDir(0, dir);
  EXPECT_EQ(S(dir), "C:\\A\\B");
  // A failing change of directory still leaves its drive selected.
  EXPECT_EQ(dos.ChangeDir(L("D:\\NOWHERE")), DosErr::PathNotFound);
  EXPECT_EQ(dos.CurrentDrive(), 'D');
  EXPECT_EQ(dos.ChangeDir(L("D:X")), DosErr::None);
  dos.CurrentDir(4, dir);
  EXPECT_EQ(S(dir), "D:\\X");
  dos.CurrentDir(3, dir);
  EXPECT_EQ(S(dir), "C:\\A\\B");  // each drive keeps its own
  EXPECT_EQ(dos.ChangeDir(L("C:\\FILE")), DosErr::PathNotFound);
  EXPECT_EQ(dos.ChangeDir(L("C:\\A\\")), DosErr::None);
  EXPECT_EQ(dos.ChangeDir(L("")), DosErr::None);
  dos.CurrentDir(0, dir);
  EXPECT_EQ(S(dir), "C:\\A");
  char cwd[4096];
  EXPECT_STRNE(getcwd(cwd, sizeof cwd), rig.Tree.Path("c/A").c_str());  // the process never moves
}

TEST(HostDrives, NothingOutsideTheDriveIsReachable) {
  Rig rig;
  rig.Tree.File("secret/S.TXT", "outside");
  rig.Tree.File("all/d/REAL.TXT", "inside");
  rig.Tree.File("all/OTHER.TXT", "beside D");
  rig.Tree.Dir("all/d/SUB");
  symlink(rig.Tree.Path("secret/S.TXT").c_str(), rig.Tree.Path("all/d/OUT.TXT").c_str());
  symlink(rig.Tree.Path("secret").c_str(), rig.Tree.Path("all/d/OUTDIR").c_str());
  symlink("REAL.TXT", rig.Tree.Path("all/d/IN.TXT").c_str());
  symlink("../OTHER.TXT", rig.Tree.Path("all/d/UP.TXT").c_str());  // inside C, outside D
  symlink("GONE.TXT", rig.Tree.Path("all/d/DANGLE.TXT").c_str());
  mkfifo(rig.Tree.Path("all/d/FIFO").c_str(), 0644);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::string sockPath = rig.Tree.Path("all/d/SOCK");
  strncpy(addr.sun_path, sockPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);

  HostServices& dos = rig.Start({{'C', "all"}, {'D', "all/d"}});
  EXPECT_EQ(rig.List("D:\\*.*"), (std::vector<std::string>{"IN.TXT", "REAL.TXT"}));
  EXPECT_EQ(rig.List("C:\\D\\*.*"), (std::vector<std::string>{"IN.TXT", "REAL.TXT", "UP.TXT"}));
  EXPECT_EQ(rig.List("D:\\*.*", DosAttr::Directory), (std::vector<std::string>{"IN.TXT", "REAL.TXT", "SUB"}));
  uint8_t attr = 0;
  FileHandle file;
  EXPECT_EQ(dos.GetAttributes(L("D:\\OUT.TXT"), attr), DosErr::FileNotFound);
  EXPECT_EQ(dos.OpenFile(L("D:\\UP.TXT"), file), DosErr::FileNotFound);
  EXPECT_EQ(dos.GetAttributes(L("C:\\D\\UP.TXT"), attr), DosErr::None);
  EXPECT_EQ(dos.ChangeDir(L("D:\\OUTDIR")), DosErr::PathNotFound);
  EXPECT_EQ(dos.ChangeDir(L("D:\\SUB\\..\\..\\..")), DosErr::None);  // ".." stops at the root
  PathText dir;
  dos.CurrentDir(4, dir);
  EXPECT_EQ(S(dir), "D:\\");
  EXPECT_EQ(dos.DeleteFile(L("D:\\FIFO")), DosErr::FileNotFound);
  EXPECT_EQ(dos.DeleteFile(L("D:\\DANGLE.TXT")), DosErr::FileNotFound);
  EXPECT_TRUE(rig.Tree.Exists("all/d/FIFO"));
  EXPECT_TRUE(rig.Tree.Exists("all/d/DANGLE.TXT"));

  ASSERT_EQ(dos.OpenFile(L("D:\\IN.TXT"), file), DosErr::None);
  char buffer[16];
  uint16_t done = 0;
  EXPECT_EQ(dos.ReadFile(file, buffer, sizeof buffer, done), DosErr::None);
  EXPECT_EQ(std::string(buffer, done), "inside");
  EXPECT_EQ(dos.CloseFile(file), DosErr::None);
}
