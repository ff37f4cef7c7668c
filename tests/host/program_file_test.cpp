// The running program's own file: Linux will not let it be written while it
// runs, so the layer changes a copy and replaces the file whole at the close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "fixture.h"

using namespace hosttest;

namespace {

void WriteAt(HostServices& dos, FileHandle file, uint32_t position, const std::string& bytes) {
  ASSERT_EQ(dos.SeekFile(file, position), DosErr::None);
  uint16_t done = 0;
  ASSERT_EQ(dos.WriteFile(file, bytes.data(), static_cast<uint16_t>(bytes.size()), done), DosErr::None);
  ASSERT_EQ(done, bytes.size());
}

}  // namespace

TEST(HostProgramFile, ReplacedWholeAtTheClose) {
  Rig rig;
  rig.Tree.Dir("c");
  std::string program = rig.Tree.File("bin/tarvex", "0123456789", 0751);
  struct stat before;
  ASSERT_EQ(stat(program.c_str(), &before), 0);
  HostServices& dos = rig.Start({{'C', "c"}}, "", -1, -1, {}, program);

  LongText self;
  dos.ParamStr(0, self);
  FileHandle file;
  ASSERT_EQ(dos.OpenFile(self, file), DosErr::None);
  char marker[3];
  uint16_t done = 0;
  ASSERT_EQ(dos.SeekFile(file, 1), DosErr::None);
  ASSERT_EQ(dos.ReadFile(file, marker, 3, done), DosErr::None);
  EXPECT_EQ(std::string(marker, done), "123");
  WriteAt(dos, file, 4, "AB");
  EXPECT_EQ(rig.Tree.Read("bin/tarvex"), "0123456789");  // nothing before the close
  ASSERT_EQ(dos.CloseFile(file), DosErr::None);

  EXPECT_EQ(rig.Tree.Read("bin/tarvex"), "0123AB6789");
  struct stat after;
  ASSERT_EQ(stat(program.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name: the running one is untouched
  size_t entries = 0;
  for (auto& entry : std::filesystem::directory_iterator(rig.Tree.Path("bin"))) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);  // no copy left beside it
}

TEST(HostProgramFile, ARunEndingBeforeTheCloseChangesNothing) {
  Rig rig;
  rig.Tree.Dir("c");
  std::string program = rig.Tree.File("bin/tarvex", "0123456789", 0755);
  HostServices& dos = rig.Start({{'C', "c"}}, "", -1, -1, {}, program);
  FileHandle file;
  ASSERT_EQ(dos.OpenFile(L(program), file), DosErr::None);
  WriteAt(dos, file, 0, "XX");
  rig.Dos.reset();
  EXPECT_EQ(rig.Tree.Read("bin/tarvex"), "0123456789");
}

TEST(HostProgramFile, OpenFailures) {
  Rig rig;
  rig.Tree.Dir("c");
  std::string readOnly = rig.Tree.File("bin/ro", "x", 0555);
  HostServices& dos = rig.Start({{'C', "c"}}, "", -1, -1, {}, readOnly);
  FileHandle file;
  EXPECT_EQ(dos.OpenFile(L(readOnly), file), DosErr::AccessDenied);

  Rig gone;
  gone.Tree.Dir("c");
  std::string missing = gone.Tree.Path("bin/none");
  HostServices& other = gone.Start({{'C', "c"}}, "", -1, -1, {}, missing);
  EXPECT_EQ(other.OpenFile(L(missing), file), DosErr::FileNotFound);
  // Any other host path is no DOS path at all.
  EXPECT_NE(other.OpenFile(L(gone.Tree.Path("c")), file), DosErr::None);
}

TEST(HostProgramFile, AnyRunningProgramInADriveIsServedTheSameWay) {
  Rig rig;
  std::string copy = rig.Tree.Path("c/SLEEPER");
  rig.Tree.Dir("c");
  std::filesystem::copy_file("/bin/sleep", copy);
  pid_t child = fork();
  if (child == 0) {
    execl(copy.c_str(), "SLEEPER", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Wait until the copy really runs: then writing it is "text file busy".
  for (int i = 0; i < 500; ++i) {
    int fd = open(copy.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == ETXTBSY) break;
    if (fd >= 0) close(fd);
    usleep(2000);
  }
  HostServices& dos = rig.Start({{'C', "c"}});
  FileHandle file;
  DosError opened = dos.OpenFile(L("C:\\SLEEPER"), file);
  uint32_t size = 0;
  if (opened == DosErr::None) {
    EXPECT_EQ(dos.FileSize(file, size), DosErr::None);
    WriteAt(dos, file, size, "tail");
    EXPECT_EQ(dos.CloseFile(file), DosErr::None);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(opened, DosErr::None);
  std::string content = rig.Tree.Read("c/SLEEPER");
  EXPECT_EQ(content.size(), size + 4);
  EXPECT_EQ(content.substr(size), "tail");
}
