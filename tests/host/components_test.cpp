// Components of the host layer on their own, where a run cannot reach the
// case cheaply: the lines held for moves not yet finished, and the bound of
// a group of copies that wait for one commit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "platform/host/console.h"
#include "platform/host/waiting.h"

using namespace hosttest;

TEST(HostHeldLines, NoHeldLineGoesOutBeforeItsOwnerSaysSo) {
  struct Case {
    const char* Name;
    int End;  // 0: released, 1: cut back to the mark, 2: dropped unended
    const char* Out;
  } cases[] = {
      {"released", 0, "before\r\nC:\\A.TXT->D:\\A.TXT\r\nC:\\B.TXT->D:\\B.TXT\r\n"},
      {"cut back", 1, "before\r\nC:\\A.TXT->D:\\A.TXT\r\n"},
      {"dropped", 2, "before\r\n"},
  };
  for (const Case& c : cases) {
    Rig rig;
    Pipe out;
    HostServices& ends = rig.Start({{'C', ""}});
    Console console(out.Write, rig.Null, ends);
    ASSERT_EQ(console.Write("before\r\n"), DosErr::None);
    {
      HeldLines held = console.Hold();
      // What came before the hold has gone out; the held lines wait, even
      // through a flush.
      EXPECT_EQ(out.Drain(), "before\r\n") << c.Name;
      ASSERT_EQ(console.Write("C:\\A.TXT->D:\\A.TXT\r\n"), DosErr::None);
      const size_t mark = held.Mark();
      ASSERT_EQ(console.Write("C:\\B.TXT->D:\\B.TXT\r\n"), DosErr::None);
      EXPECT_TRUE(console.Flush());
      EXPECT_EQ(out.Drain(), "") << c.Name;
      if (c.End == 0) held.Release();
      if (c.End == 1) held.CutBack(mark);
    }
    EXPECT_TRUE(console.Flush());
    EXPECT_EQ("before\r\n" + out.Drain(), c.Out) << c.Name;
  }
}

TEST(HostHeldLines, HeldLinesThatWouldOverflowAreTheOwnersToFinish) {
  Rig rig;
  Pipe out;
  // Room for all of the buffer at once: the test reads only at the end.
  ASSERT_GE(fcntl(out.Write, F_SETPIPE_SZ, 2 * ConsoleBuffer::Capacity), static_cast<int>(2 * ConsoleBuffer::Capacity));
  HostServices& ends = rig.Start({{'C', ""}});
  Console console(out.Write, rig.Null, ends);
  HeldLines held = console.Hold();
  const std::string line(250, 'x');
  size_t written = 0;
  while (!console.HeldFull(line.size())) {
    ASSERT_EQ(console.Write(TextRef(line.data(), static_cast<uint8_t>(line.size()))), DosErr::None);
    written += line.size();
  }
  EXPECT_LE(written, ConsoleBuffer::Capacity);
  EXPECT_TRUE(console.HeldNearFull());
  // The console drops nothing to make room: the write is refused until the
  // owner has finished the moves.
  EXPECT_EQ(console.Write(TextRef(line.data(), static_cast<uint8_t>(line.size()))), DosErr::DiskWrite);
  held.Release();
  EXPECT_EQ(console.Write(TextRef(line.data(), static_cast<uint8_t>(line.size()))), DosErr::None);
  EXPECT_TRUE(console.Flush());
  EXPECT_EQ(out.Drain().size(), written + line.size());
}

TEST(HostWaitingCopies, AGroupHoldsAtMostItsCapacity) {
  Rig rig;
  HostServices& ends = rig.Start({{'C', ""}});
  Console console(rig.Null, rig.Null, ends);
  Notes notes(rig.Null, {});
  WaitingCopies waiting(console, notes);
  const std::string dir = rig.Tree.Dir("d");
  int dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  struct stat st;
  ASSERT_EQ(fstat(dirFd, &st), 0);
  for (size_t i = 0; i < WaitingGroup::Capacity; ++i) {
    EXPECT_FALSE(waiting.MustCommitBefore(st.st_dev)) << i;
    JoiningCopy copy;
    copy.Fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    copy.Copy = FileId{st.st_dev, static_cast<ino_t>(i + 1)};
    copy.Leaf = "NONE";
    copy.Target = "D:\\NONE";
    waiting.Join(std::move(copy));
  }
  EXPECT_TRUE(waiting.MustCommitBefore(st.st_dev));
  // Another file system's copy never joins a group, however small. (These
  // copies have no directory to take their names in: the commit that
  // empties the group fails at the first.)
  EXPECT_FALSE(waiting.Commit());
  EXPECT_FALSE(waiting.MustCommitBefore(st.st_dev));
  close(dirFd);
}
