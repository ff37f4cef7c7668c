// Paths opened beneath a drive's directory, by openat2 and by the walk that
// stands in for it: links inside followed, every way out refused.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/host/beneath.h"

using namespace hosttest;

TEST(HostBeneath, LinksInsideAreFollowedAndEveryWayOutIsRefused) {
  TempTree tree;
  tree.File("outside/SECRET.TXT", "outside");
  tree.File("drive/SUB/A.TXT", "a");
  tree.Dir("drive/DEEP/ER");
  std::string drive = tree.Path("drive");
  symlink("SUB/A.TXT", tree.Path("drive/IN.TXT").c_str());
  symlink("../SUB", tree.Path("drive/DEEP/UP").c_str());
  symlink((drive + "/SUB/A.TXT").c_str(), tree.Path("drive/ABSIN.TXT").c_str());
  symlink(tree.Path("outside/SECRET.TXT").c_str(), tree.Path("drive/ABSOUT.TXT").c_str());
  symlink("../outside", tree.Path("drive/OUT").c_str());
  symlink("ER/../../../outside/SECRET.TXT", tree.Path("drive/DEEP/CLIMB.TXT").c_str());
  symlink("LOOP2", tree.Path("drive/LOOP1").c_str());
  symlink("LOOP1", tree.Path("drive/LOOP2").c_str());
  DriveRoot root{open(drive.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), drive};
  ASSERT_GE(root.Fd, 0);

  struct Case {
    const char* Path;
    int Error;  // 0: opens, and reads "a" where it is a file
  };
  const Case cases[] = {
      {"SUB/A.TXT", 0},      {"IN.TXT", 0},        {"DEEP/UP/A.TXT", 0},  {"ABSIN.TXT", 0},
      {"DEEP/ER/../../SUB/A.TXT", 0},              {"ABSOUT.TXT", EXDEV}, {"OUT/SECRET.TXT", EXDEV},
      {"../outside/SECRET.TXT", EXDEV},            {"DEEP/CLIMB.TXT", EXDEV},
      {"LOOP1", ELOOP},      {"SUB/NONE.TXT", ENOENT},
  };
  for (auto open : {OpenBeneath, WalkBeneath}) {
    for (const Case& c : cases) {
      int fd = open(root, c.Path, O_RDONLY, 0);
      if (c.Error != 0) {
        EXPECT_EQ(fd, -1) << c.Path;
        EXPECT_EQ(errno, c.Error) << c.Path;
        continue;
      }
      ASSERT_GE(fd, 0) << c.Path << ": " << strerror(errno);
      char byte = 0;
      EXPECT_EQ(read(fd, &byte, 1), 1) << c.Path;
      EXPECT_EQ(byte, 'a') << c.Path;
      close(fd);
    }
    // A directory, the root itself, and a new file made at the end of a walk.
    int fd = open(root, "", O_PATH | O_DIRECTORY, 0);
    EXPECT_GE(fd, 0);
    close(fd);
    fd = open(root, "DEEP/UP/NEW.TXT", O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(tree.Exists("drive/SUB/NEW.TXT"));
    unlink(tree.Path("drive/SUB/NEW.TXT").c_str());
    // A last link is not followed where the caller says so.
    fd = open(root, "ABSOUT.TXT", O_PATH | O_NOFOLLOW, 0);
    EXPECT_GE(fd, 0);
    close(fd);
  }
  close(root.Fd);
}
