// The running program's own file: Linux will not let it be written while it
// runs, so the layer changes a copy and replaces the file whole at the close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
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

namespace {

// A copy of /bin/sleep at `path`, running until killed: writing it is then
// "text file busy".
pid_t RunSleeper(const std::string& path) {
  std::filesystem::copy_file("/bin/sleep", path);
  pid_t child = fork();
  if (child == 0) {
    execl(path.c_str(), "SLEEPER", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == ETXTBSY) break;
    if (fd >= 0) close(fd);
    usleep(2000);
  }
  return child;
}

}  // namespace

// The running program is reached, read and replaced through the directory
// the drive holds, never by a host path walked again: a link on the way
// that now leads out of the drive leads nowhere.
TEST(HostProgramFile, ARunningProgramIsReplacedWhereTheDriveHoldsIt) {
  Rig rig;
  rig.Tree.Dir("c/REAL");
  std::string outside = rig.Tree.File("outside/SLEEPER", "not the program");
  ASSERT_EQ(symlink("REAL", rig.Tree.Path("c/LINKDIR").c_str()), 0);
  pid_t child = RunSleeper(rig.Tree.Path("c/REAL/SLEEPER"));
  ASSERT_GT(child, 0);
  HostServices& dos = rig.Start({{'C', "c"}});
  uint8_t attr = 0;
  EXPECT_EQ(dos.GetAttributes(L("C:\\LINKDIR\\SLEEPER"), attr), DosErr::None);
  // Another user points the link out of the drive.
  ASSERT_EQ(unlink(rig.Tree.Path("c/LINKDIR").c_str()), 0);
  ASSERT_EQ(symlink("../outside", rig.Tree.Path("c/LINKDIR").c_str()), 0);
  FileHandle file;
  DosError opened = dos.OpenFile(L("C:\\LINKDIR\\SLEEPER"), file);
  char head[4] = {};
  uint16_t done = 0;
  if (opened == DosErr::None) {
    EXPECT_EQ(dos.ReadFile(file, head, 4, done), DosErr::None);
    WriteAt(dos, file, 0, "MZ");
    EXPECT_EQ(dos.CloseFile(file), DosErr::None);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(rig.Tree.Read("outside/SLEEPER"), "not the program");
  if (opened == DosErr::None) {
    EXPECT_EQ(std::string(head, done), "\x7f" "ELF");
    EXPECT_EQ(rig.Tree.Read("c/REAL/SLEEPER").substr(0, 4), "MZLF");
  }
}

// The program file is not read into memory: its changes are kept aside and
// the rest is copied file to file at the close, holes and all.
TEST(HostProgramFile, ALargeProgramFileIsNotHeldInMemory) {
  Rig rig;
  rig.Tree.Dir("c");
  std::string program = rig.Tree.File("bin/tarvex", "head", 0755);
  constexpr off_t Large = 512 << 20;
  ASSERT_EQ(truncate(program.c_str(), Large), 0);
  HostServices& dos = rig.Start({{'C', "c"}}, "", -1, -1, {}, program);
  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  FileHandle file;
  ASSERT_EQ(dos.OpenFile(L(program), file), DosErr::None);
  uint32_t size = 0;
  ASSERT_EQ(dos.FileSize(file, size), DosErr::None);
  EXPECT_EQ(size, static_cast<uint32_t>(Large));
  WriteAt(dos, file, 2, "AD");
  WriteAt(dos, file, size - 2, "END");  // past the old end
  char bytes[6] = {};
  uint16_t done = 0;
  ASSERT_EQ(dos.SeekFile(file, 0), DosErr::None);
  ASSERT_EQ(dos.ReadFile(file, bytes, 6, done), DosErr::None);
  EXPECT_EQ(std::string(bytes, done), std::string("heAD\0\0", 6));
  ASSERT_EQ(dos.CloseFile(file), DosErr::None);
  struct rusage after;
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";

  struct stat st;
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, Large + 1);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes stay holes";
  int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  char tail[3] = {};
  EXPECT_EQ(pread(fd, bytes, 4, 0), 4);
  EXPECT_EQ(pread(fd, tail, 3, Large - 2), 3);
  close(fd);
  EXPECT_EQ(std::string(bytes, 4), "heAD");
  EXPECT_EQ(std::string(tail, 3), "END");
}
