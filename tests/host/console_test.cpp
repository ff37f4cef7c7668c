// The console and the ends of the process: when standard output is written
// out, what a broken output does, answers, parameters, the run-time error
// report, Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "fixture.h"
#include "platform/host/in_hand.h"
#include "platform/host/process_ends.h"

using namespace hosttest;

TEST(HostConsole, OutputIsWrittenOnlyAtItsMoments) {
  Rig rig;
  rig.Tree.File("c/A.TXT", "a");
  rig.Tree.File("c/B.TXT", "b");
  Pipe out, in;
  HostServices& dos = rig.Start({{'C', "c"}}, "", out.Write, in.Read);

  ASSERT_EQ(dos.Write("first "), DosErr::None);
  EXPECT_EQ(out.Drain(), "");
  // The run's first change writes out what waits, so that a broken output
  // ends the run before anything is touched.
  ASSERT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("C:\\A1.TXT")), DosErr::None);
  EXPECT_EQ(out.Drain(), "first ");
  // Later changes do not, into a pipe.
  ASSERT_EQ(dos.Write("second "), DosErr::None);
  ASSERT_EQ(dos.RenameFile(L("C:\\B.TXT"), L("C:\\B1.TXT")), DosErr::None);
  ASSERT_EQ(dos.DeleteFile(L("C:\\B1.TXT")), DosErr::None);
  ASSERT_EQ(dos.MakeDir(L("C:\\NEW")), DosErr::None);
  EXPECT_EQ(out.Drain(), "");
  // Every creation does.
  FileHandle file;
  ASSERT_EQ(dos.CreateTemporary(L("C:\\NEW.TXT"), FileHandle{}, file), DosErr::None);
  ASSERT_EQ(dos.DiscardTemporary(file), DosErr::None);
  EXPECT_EQ(out.Drain(), "second ");
  // So does every answer.
  ASSERT_EQ(dos.Write("Replace? "), DosErr::None);
  in.Feed("y\n");
  char answer = 0;
  ASSERT_EQ(dos.ReadAnswer(answer), DosErr::None);
  EXPECT_EQ(out.Drain(), "Replace? ");
  // And a full buffer of 16,384 bytes, with what fits of whole writes: 163
  // lines of 100 go out when the 164th would not fit, the rest waits.
  std::string line(100, 'x');
  for (int i = 0; i < 200; ++i) ASSERT_EQ(dos.Write(L(line)), DosErr::None);
  EXPECT_EQ(out.Drain(), std::string(163 * 100, 'x'));
}

TEST(HostConsole, OnATerminalEveryChangeWritesOut) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  auto drain = [master] {
    std::string all;
    char buffer[256];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
    return all;
  };
  {
    Rig rig;
    rig.Tree.File("c/A.TXT", "a");
    HostServices& dos = rig.Start({{'C', "c"}}, "", slave);
    ASSERT_EQ(dos.Write("one"), DosErr::None);
    ASSERT_EQ(dos.RenameFile(L("C:\\A.TXT"), L("C:\\B.TXT")), DosErr::None);
    EXPECT_EQ(drain(), "one");
    ASSERT_EQ(dos.Write("two"), DosErr::None);
    ASSERT_EQ(dos.RenameFile(L("C:\\B.TXT"), L("C:\\C.TXT")), DosErr::None);
    EXPECT_EQ(drain(), "two");
  }
  close(slave);
  close(master);
}

TEST(HostConsole, AnswersTakeOneCharacterAndDropTheLine) {
  struct Case {
    const char* Input;
    std::vector<int> Answers;
  } cases[] = {
      {"y\nn\n", {'y', 'n', 26}},
      {"yes please\n\nQ", {'y', 13, 'Q', 26}},
      {"\r\nN\r\n", {13, 'N', 26}},
      {"", {26, 26}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Tree.Dir("c");
    Pipe in;
    in.Feed(c.Input);
    close(in.Write);
    in.Write = -1;
    fcntl(in.Read, F_SETFL, 0);
    HostServices& dos = rig.Start({{'C', "c"}}, "", -1, in.Read);
    for (int expected : c.Answers) {
      char answer = 0;
      ASSERT_EQ(dos.ReadAnswer(answer), DosErr::None);
      EXPECT_EQ(static_cast<unsigned char>(answer), expected) << c.Input;
    }
  }
}

TEST(HostConsole, ParametersAreTheCommandTailSplitAgain) {
  Rig rig;
  rig.Tree.Dir("c");
  std::string longWord(300, 'w');
  HostServices& dos = rig.Start({{'C', "c"}}, "", -1, -1, {"a  b", "c\td", "", "/N", longWord}, "/opt/tarvex");
  ASSERT_EQ(dos.ParamCount(), 6);
  LongText param;
  const char* expected[] = {"/opt/tarvex", "a", "b", "c", "d", "/N"};
  for (uint8_t i = 0; i < 6; ++i) {
    dos.ParamStr(i, param);
    EXPECT_EQ(S(param), expected[i]);
  }
  dos.ParamStr(6, param);
  EXPECT_EQ(S(param), std::string(255, 'w'));
  dos.ParamStr(7, param);
  EXPECT_EQ(S(param), "");
}

extern "C" const char __executable_start[];

namespace {

// The dying child uses the drive of a tree that the parent owns and removes.
HostServices& StartOn(Rig& rig, int fd) { return rig.Start({{'C', ""}}, "", fd); }

[[noreturn]] void WriteThenExit(Rig& rig, int fd, uint8_t code) {
  HostServices& dos = StartOn(rig, fd);
  // Each write only fills the buffer: a broken output shows at the exit or
  // at the change that follows.
  (void)dos.Write("some output");
  dos.Exit(code);
}

[[noreturn]] void WriteThenChange(Rig& rig, int fd) {
  HostServices& dos = StartOn(rig, fd);
  (void)dos.Write("C:\\A.TXT->C:\\B.TXT");
  (void)dos.MakeDir(L("C:\\NEW"));
  // Only reached when the broken output did not end the run.
  std::exit(rig.Tree.Exists("NEW") ? 1 : 2);
}

[[noreturn]] void ReportAt(Rig& rig, int fd, uintptr_t offset) {
  HostServices& dos = StartOn(rig, fd);
  (void)dos.Write("pending ");
  dos.RunError(DosErr::AccessDenied, __executable_start + offset);
}

}  // namespace

TEST(HostConsoleDeathTest, ABrokenOutputIsRunTimeError101) {
  Rig rig;
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EXIT(WriteThenExit(rig, full, 0), testing::ExitedWithCode(101), "");
  EXPECT_EXIT(WriteThenChange(rig, full), testing::ExitedWithCode(101), "");
  close(full);

  // A pipe nobody reads: SIGPIPE is ignored, the write fails.
  signal(SIGPIPE, SIG_IGN);
  Pipe closed;
  close(closed.Read);
  closed.Read = -1;
  EXPECT_EXIT(WriteThenExit(rig, closed.Write, 0), testing::ExitedWithCode(101), "");
  EXPECT_FALSE(rig.Tree.Exists("NEW"));
}

TEST(HostConsoleDeathTest, ExitWritesOutFirst) {
  Rig rig;
  Pipe out;
  EXPECT_EXIT(WriteThenExit(rig, out.Write, 7), testing::ExitedWithCode(7), "");
  EXPECT_EQ(out.Drain(), "some output");
}

TEST(HostConsoleDeathTest, RunTimeErrorReportNamesThePlaceInTheImage) {
  Rig rig;
  Pipe out;
  EXPECT_EXIT(ReportAt(rig, out.Write, 0x12345), testing::ExitedWithCode(5), "");
  EXPECT_EQ(out.Drain(), "pending Runtime error 005 at 0001:2345.\r\n");
}

TEST(HostConsoleDeathTest, InterruptEndsWith255) {
  EXPECT_EXIT(
      {
        InstallHostSignals();
        raise(SIGINT);
      },
      testing::ExitedWithCode(255), "");
}

// A signal writes out the waiting lines first, and ends the transcript with
// a line end, never with a line that reads as a move that did not happen.
TEST(HostConsoleDeathTest, EndingSignalsEndTheTranscriptWithALineEnd) {
  constexpr const char* Two = "C:\\A.TXT->D:\\A.TXT\r\nC:\\B.TXT->D:\\B.TXT";
  enum class Hand { None, Begun, Moved };
  struct Case {
    const char* Written;
    Hand InHand;  // the move of the last line, begun as it stands
    const char* Ending;
    const char* Said;  // on standard error
  } cases[] = {
      // A line whose move has not begun.
      {Two, Hand::None, ": interrupted, not moved\r\n", "the file of the last line was not moved"},
      {Two, Hand::Begun, ": interrupted, not moved\r\n", "C:.B.TXT: not moved, as the run was interrupted"},
      {Two, Hand::Moved, "\r\n", "^$"},
      {"C:\\A.TXT->D:\\A.TXT\r\n", Hand::None, "", "^$"},
      // A line ended before its copy began (/N): the end is a line of its own.
      {"C:\\A.TXT->D:\\A.TXT\r\n", Hand::Begun, ": interrupted, not moved\r\n", "C:.B.TXT: not moved"},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      Rig rig;
      Pipe out;
      EXPECT_EXIT(
          {
            HostServices& dos = rig.Start({{'C', ""}}, "", out.Write);
            (void)dos.Write(L(c.Written));
            InstallHostSignals();
            dos.OwnProcessEnds();
            if (c.InHand != Hand::None) inhand::Begin(L("C:\\B.TXT"), L("D:\\B.TXT"));
            if (c.InHand == Hand::Moved) inhand::Moved();
            raise(sig);
          },
          testing::ExitedWithCode(255), c.Said)
          << c.Written << " " << sig;
      EXPECT_EQ(out.Drain(), std::string(c.Written) + c.Ending) << sig;
    }
  }
}
