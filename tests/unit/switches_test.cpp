// The switch text and the three in-memory settings it changes for one run.
#include <gtest/gtest.h>

#include <string>

#include "app/switches.h"
#include "clone/defaults.h"
#include "support.h"

using unit::Ref;

namespace {

// The value a setting ends with, in terms of the stored value d.
enum Outcome { Off, Stored, Flipped };

int Expect(Outcome outcome, int stored) {
  switch (outcome) {
    case Off: return 0;
    case Stored: return stored;
    case Flipped: return stored ? 0 : 1;
  }
  return -1;
}

TEST(ParseSwitches, ValidTextsSetTheSettingsFromTheStoredOnes) {
  struct Case {
    std::string text;
    Outcome noQuery, rename, makeNewDir;
  };
  const Case cases[] = {
      {"/", Stored, Off, Off},
      {"/N", Flipped, Off, Off},
      {"/NN", Stored, Off, Off},
      {"/NNN", Flipped, Off, Off},
      {"/R", Stored, Flipped, Off},
      {"/RR", Stored, Stored, Off},
      {"/M", Stored, Off, Flipped},
      {"/MM", Stored, Off, Stored},
      {"/NR", Flipped, Flipped, Off},
      {"/RN", Flipped, Flipped, Off},
      {"/NM", Flipped, Off, Flipped},
      {"/MN", Flipped, Off, Flipped},
      {"/nr", Flipped, Flipped, Off},
      {"/m", Stored, Off, Flipped},
      // The first character only introduces the letters, whatever it is.
      {"-N", Flipped, Off, Off},
      {"NR", Stored, Flipped, Off},
  };
  for (int stored = 0; stored <= 1; ++stored) {
    for (const Case& c : cases) {
      unit::ResetRun();
      DefaultSwitches.NoQuery = DefaultSwitches.Rename = DefaultSwitches.MakeNewDir = static_cast<uint8_t>(stored);
      ParseSwitches(Ref(c.text));
      EXPECT_EQ(DefaultSwitches.NoQuery, Expect(c.noQuery, stored)) << c.text << " with d = " << stored;
      EXPECT_EQ(DefaultSwitches.Rename, Expect(c.rename, stored)) << c.text << " with d = " << stored;
      EXPECT_EQ(DefaultSwitches.MakeNewDir, Expect(c.makeNewDir, stored)) << c.text << " with d = " << stored;
    }
  }
}

// A stored setting byte other than 1 still counts as ON, and the program
// writes back only 0 and 1.
TEST(ParseSwitches, AnyNonZeroStoredByteIsOn) {
  unit::ResetRun();
  DefaultSwitches.NoQuery = 7;
  DefaultSwitches.Rename = 0x80;
  DefaultSwitches.MakeNewDir = 0;
  ParseSwitches("/NR");
  EXPECT_EQ(DefaultSwitches.NoQuery, 0);
  EXPECT_EQ(DefaultSwitches.Rename, 0);

  DefaultSwitches.NoQuery = 7;
  DefaultSwitches.Rename = 0x80;
  ParseSwitches("/RR");
  EXPECT_EQ(DefaultSwitches.NoQuery, 7) << "untouched without N";
  EXPECT_EQ(DefaultSwitches.Rename, 1);
}

TEST(ParseSwitches, InvalidTextsEndTheRunWithCode2) {
  struct Case {
    std::string text;
    std::string shown;  // the name in the message
  };
  const Case cases[] = {
      {"/RM", "RM"},
      {"/MR", "MR"},
      {"/RNM", "RNM"},
      {"/RRM", "RRM"},  // refused even when R, doubled, ends OFF
      {"/rm", "rm"},    // shown as typed
      {"/N/R", "N/R"},
      {"/X", "X"},
      {"/NQ", "NQ"},
      // The name of the message is a path: it keeps its first 79 characters.
      {"/" + std::string(100, 'x'), std::string(79, 'x')},
  };
  for (int stored = 0; stored <= 1; ++stored) {
    for (const Case& c : cases) {
      unit::ResetRun();
      DefaultSwitches.NoQuery = DefaultSwitches.Rename = DefaultSwitches.MakeNewDir = static_cast<uint8_t>(stored);
      unit::ScriptedServices dos;
      unit::UseServices use(dos);
      unit::Ending end = unit::RunToEnd([&] { ParseSwitches(Ref(c.text)); });
      EXPECT_TRUE(end.Exited) << c.text;
      EXPECT_EQ(end.Code, 2) << c.text;
      EXPECT_EQ(end.Out, c.shown + ": Invalid switch(s)\r\n        0 File(s) moved\r\n") << c.text;
      EXPECT_EQ(end.Err, "") << c.text << ": no directory is changed before StartDir is saved";
    }
  }
}

}  // namespace
