// The copy's temporary and the replacement when DOS fails them: no hidden
// copy is left behind, no copy takes the target's name unless it reached the
// disk, and no file is lost.
#include <algorithm>

#include "fixture.h"

namespace doslayer {
namespace {

class Temporaries : public DosLayer {
 protected:
  Temporaries() {
    dos.MakeDir("C:\\W");
    dos.File("C:\\W\\T.TXT", "old");
  }

  // A temporary for C:\W\T.TXT holding "new".
  FileHandle Copy() {
    FileHandle like, copy;
    EXPECT_EQ(layer.CreateTemporary(L("C:\\W\\T.TXT"), like, copy), DosErr::None);
    uint16_t done;
    EXPECT_EQ(layer.WriteFile(copy, "new", 3, done), DosErr::None);
    return copy;
  }

  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const char* dir : {"C:\\", "C:\\W\\"})
      for (const std::string& name : dos.List(dir))
        if (name.rfind("TVX$", 0) == 0) found.push_back(dir + name);
    return found;
  }
};

TEST_F(Temporaries, ADiscardedCopyGoesEvenWhenItsCloseFails) {
  FileHandle copy = Copy();
  ASSERT_EQ(dos.SetFaults("3Eh#1=161"), "");
  EXPECT_EQ(layer.DiscardTemporary(copy), 161);
  EXPECT_EQ(Leftovers(), std::vector<std::string>());
  EXPECT_EQ(dos.Read("C:\\W\\T.TXT"), "old");
}

TEST_F(Temporaries, ACopyWhoseCommitFailsNeverTakesTheTargetsName) {
  FileHandle copy = Copy();
  ASSERT_EQ(dos.SetFaults("68h#1=162"), "");
  EXPECT_EQ(layer.KeepTemporary(copy, L("C:\\W\\T.TXT")), 162);
  EXPECT_EQ(dos.Read("C:\\W\\T.TXT"), "old");
  EXPECT_EQ(Leftovers(), std::vector<std::string>());
}

TEST_F(Temporaries, ACommitThatDosDoesNotKnowIsADiskReset) {
  FileHandle copy = Copy();
  ASSERT_EQ(dos.SetFaults("68h=1"), "");
  size_t first = dos.Log.size();
  EXPECT_EQ(layer.KeepTemporary(copy, L("C:\\W\\T.TXT")), DosErr::None);
  EXPECT_EQ(dos.Read("C:\\W\\T.TXT"), "new");
  std::vector<uint16_t> log(dos.Log.begin() + static_cast<std::ptrdiff_t>(first), dos.Log.end());
  auto reset = std::find(log.begin(), log.end(), 0x0D00);
  auto rename = std::find_if(log.begin(), log.end(), [](uint16_t ax) { return (ax >> 8) == 0x56; });
  EXPECT_TRUE(reset < rename) << "no disk reset before the copy took its name";
}

TEST_F(Temporaries, AReplacementWhoseWayBackFailsLosesNoFile) {
  dos.File("C:\\W\\NEW.TXT", "new");
  ASSERT_EQ(dos.SetFaults("56h#2=5,56h#3=5"), "");
  EXPECT_EQ(layer.ReplaceFile(L("C:\\W\\NEW.TXT"), L("C:\\W\\T.TXT")), DosErr::AccessDenied);
  EXPECT_EQ(dos.Read("C:\\W\\NEW.TXT"), "new");
  std::vector<std::string> aside = Leftovers();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(dos.Read(aside[0]), "old");
}

// A target name that DOS gives no true name (one no DOS accepts, such as
// ..TX: DOSBox and FreeDOS refuse its true name) is refused before anything
// is created, with 3: the copy would find no name to take.
TEST_F(Temporaries, ATargetNameWithoutATrueNameIsRefusedBeforeTheCopy) {
  ASSERT_EQ(dos.SetFaults("60h=2"), "");
  FileHandle like, copy;
  EXPECT_EQ(CallsDuring(0x5B, [&] {
              EXPECT_EQ(layer.CreateTemporary(L("C:\\W\\..TX"), like, copy), DosErr::PathNotFound);
            }),
            0u);
  EXPECT_EQ(Leftovers(), std::vector<std::string>());
}

// The finished copy's rename, refused for its new name (2, though the
// temporary is there: the new name is what DOS does not take), is a name
// not made: 3. The copy goes, and nothing else changes.
TEST_F(Temporaries, ARenameThatRefusesTheCopysNameIsANameNotMade) {
  FileHandle copy = Copy();
  ASSERT_EQ(dos.SetFaults("56h#1=2"), "");
  EXPECT_EQ(layer.KeepTemporary(copy, L("C:\\W\\NEW.TXT")), DosErr::PathNotFound);
  EXPECT_EQ(Leftovers(), std::vector<std::string>());
  EXPECT_EQ(dos.List("C:\\W\\"), std::vector<std::string>{"T.TXT"});
  EXPECT_EQ(dos.Read("C:\\W\\T.TXT"), "old");
}

}  // namespace
}  // namespace doslayer
