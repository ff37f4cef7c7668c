// Descriptors of directories lent to one call stay open for the whole call,
// however many other directories have been touched and however few are kept.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

using namespace hosttest;

TEST(HostDirHandles, RenamesAndSameFileAcrossMoreDirectoriesThanAreKept) {
  constexpr size_t Dirs = 40;
  for (size_t kept : {size_t{1}, size_t{3}, IndexStore::KeptDirs}) {
    SCOPED_TRACE("directories kept: " + std::to_string(kept));
    Rig rig;
    rig.KeptDirs = kept;
    // Directory i holds a file and a second name of the file `kept` places
    // further round the ring: each call then names the directory kept
    // longest and one that is not kept, the moment a keeper evicts.
    auto dir = [&](size_t i) { return "D" + std::to_string(i % Dirs); };
    for (size_t i = 0; i < Dirs; ++i) rig.Tree.File("c/" + dir(i) + "/A.TXT", "file " + std::to_string(i));
    for (size_t i = 0; i < Dirs; ++i)
      ASSERT_EQ(link(rig.Tree.Path("c/" + dir(i + kept) + "/A.TXT").c_str(), rig.Tree.Path("c/" + dir(i) + "/LINK.TXT").c_str()), 0);
    HostServices& dos = rig.Start({{'C', "c"}});
    auto touchFirst = [&] {
      uint8_t attr = 0;
      for (size_t i = 0; i < kept; ++i) ASSERT_EQ(dos.GetAttributes(L("C:\\" + dir(i) + "\\A.TXT"), attr), DosErr::None);
    };

    touchFirst();
    for (size_t i = 0; i < Dirs; ++i)
      EXPECT_TRUE(dos.SameFile(L("C:\\" + dir(i) + "\\LINK.TXT"), L("C:\\" + dir(i + kept) + "\\A.TXT"))) << i;
    EXPECT_FALSE(dos.SameFile(L("C:\\D0\\A.TXT"), L("C:\\D1\\A.TXT")));

    touchFirst();
    auto moved = [&](size_t i) { return dir(i + kept) + "\\B" + std::to_string(i) + ".TXT"; };
    for (size_t i = 0; i < Dirs; ++i)
      EXPECT_EQ(dos.RenameFile(L("C:\\" + dir(i) + "\\A.TXT"), L("C:\\" + moved(i))), DosErr::None) << i;
    for (size_t i = 0; i < Dirs; ++i) {
      std::string host = moved(i);
      host[host.find('\\')] = '/';
      EXPECT_EQ(rig.Tree.Read("c/" + host), "file " + std::to_string(i));
    }
  }
}
