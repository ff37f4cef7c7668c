// The switch text and the three settings of the run that it changes.
#include <gtest/gtest.h>

#include <string>

#include "app/switches.h"
#include "run/run_state.h"
#include "support.h"

using unit::Ref;

namespace {

// The value a setting ends with, in terms of the value d it had before.
enum Outcome { Off, Stored, Flipped };

bool Expect(Outcome outcome, bool stored) {
  switch (outcome) {
    case Off: return false;
    case Stored: return stored;
    case Flipped: return !stored;
  }
  return false;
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
  for (bool stored : {false, true}) {
    for (const Case& c : cases) {
      unit::ResetRun();
      ::Run.NoQuery = ::Run.Rename = ::Run.MakeNewDir = stored;
      ParseSwitches(Ref(c.text));
      EXPECT_EQ(::Run.NoQuery, Expect(c.noQuery, stored)) << c.text << " with d = " << stored;
      EXPECT_EQ(::Run.Rename, Expect(c.rename, stored)) << c.text << " with d = " << stored;
      EXPECT_EQ(::Run.MakeNewDir, Expect(c.makeNewDir, stored)) << c.text << " with d = " << stored;
    }
  }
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
  for (bool stored : {false, true}) {
    for (const Case& c : cases) {
      unit::ResetRun();
      ::Run.NoQuery = ::Run.Rename = ::Run.MakeNewDir = stored;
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
