// The name memories of the DOS layer against what DOS holds: a name is
// never reported absent while it is there, never placed unless this run put
// it there, and a replacement never leaves the target's name empty.
#include <cctype>
#include <cstdio>
#include <map>

#include "fixture.h"
#include "platform/dos/true_names.h"

namespace doslayer {
namespace {

std::string Numbered(const char* format, int n) {
  char name[16];
  std::snprintf(name, sizeof name, format, n);
  return name;
}

// The target directory is listed once two names are found missing there;
// from then on, every name that appears there by the layer's own hand must
// still be found, however it was spelled.
struct Appearance {
  const char* How;
  const char* Name;  // as the layer is given it
  const char* Entry;  // as DOS keeps it
};

class NamesThatAppear : public DosLayer, public testing::WithParamInterface<Appearance> {};

TEST_P(NamesThatAppear, AreNeverReportedAbsent) {
  const Appearance& a = GetParam();
  dos.MakeDir("C:\\W");
  dos.File("C:\\W\\OLD.TXT", "old");
  dos.File("C:\\SRC.TXT", "new");
  uint8_t attr;
  ASSERT_EQ(layer.GetAttributes(L("C:\\W\\M1.TXT"), attr), DosErr::FileNotFound);
  ASSERT_EQ(layer.GetAttributes(L("C:\\W\\M2.TXT"), attr), DosErr::FileNotFound);
  // Listed now: a third missing name needs no look-up.
  ASSERT_EQ(CallsDuring(0x43, [&] { EXPECT_EQ(layer.GetAttributes(L("C:\\W\\M3.TXT"), attr), DosErr::FileNotFound); }), 0u);

  std::string path = std::string("C:\\W\\") + a.Name;
  std::string how = a.How;
  if (how == "rename") {
    ASSERT_EQ(layer.RenameFile(L("C:\\SRC.TXT"), L(path)), DosErr::None);
  } else if (how == "replace") {
    ASSERT_EQ(layer.ReplaceFile(L("C:\\SRC.TXT"), L(path)), DosErr::None);
  } else if (how == "make directory") {
    ASSERT_EQ(layer.MakeDir(L(path)), DosErr::None);
  } else if (how == "copy") {
    FileHandle source, copy;
    ASSERT_EQ(layer.OpenFile(L("C:\\SRC.TXT"), source), DosErr::None);
    ASSERT_EQ(layer.CreateTemporary(L(path), source, copy), DosErr::None);
    uint16_t done;
    ASSERT_EQ(layer.WriteFile(copy, "new", 3, done), DosErr::None);
    ASSERT_EQ(layer.KeepTemporary(copy, L(path)), DosErr::None);
    ASSERT_EQ(layer.CloseFile(source), DosErr::None);
  }
  ASSERT_TRUE(dos.Exists(std::string("C:\\W\\") + a.Entry)) << "the in-memory DOS did not make it";
  for (const std::string& asked : {path, std::string("C:\\W\\") + a.Entry}) {
    EXPECT_EQ(layer.GetAttributes(L(asked), attr), DosErr::None) << how << " " << asked;
    // Not from the last answer alone: the listing is asked too.
    uint8_t other;
    EXPECT_EQ(layer.GetAttributes(L("C:\\W\\M4.TXT"), other), DosErr::FileNotFound);
    EXPECT_EQ(layer.GetAttributes(L(asked), attr), DosErr::None) << how << " " << asked << ", asked again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamesThatAppear,
    testing::Values(Appearance{"rename", "NEW.TXT", "NEW.TXT"}, Appearance{"rename", "new.txt", "NEW.TXT"},
                    Appearance{"rename", "LONGFILENAME.TXT", "LONGFILE.TXT"},
                    Appearance{"rename", "PADDED.   ", "PADDED"}, Appearance{"rename", "DOTTED.", "DOTTED"},
                    Appearance{"replace", "NEW.TXT", "NEW.TXT"}, Appearance{"make directory", "SUB", "SUB"},
                    Appearance{"make directory", "sub.dir", "SUB.DIR"}, Appearance{"copy", "COPY.TXT", "COPY.TXT"},
                    Appearance{"copy", "copy.txt", "COPY.TXT"}));

// A wildcard run replacing every file of a full directory asks, before each
// replacement, whether the target is one it placed itself: the answer must
// be no for each, and yes once it is placed.
struct FullDirectory {
  const char* Format;
  int Count;
};

class PlacedNames : public DosLayer, public testing::WithParamInterface<FullDirectory> {};

TEST_P(PlacedNames, AreThoseThisRunPlacedAndNoOthers) {
  const FullDirectory& run = GetParam();
  dos.MakeDir("D:\\BACKUP");
  for (int i = 0; i < run.Count; ++i) {
    dos.File("D:\\BACKUP\\" + Numbered(run.Format, i), "old");
    dos.File("D:\\" + Numbered(run.Format, i), "new");
  }
  std::vector<std::string> placedEarly, notPlaced;
  for (int i = 0; i < run.Count; ++i) {
    std::string target = "D:\\BACKUP\\" + Numbered(run.Format, i);
    if (layer.PlacedThisRun(L(target))) placedEarly.push_back(target);
    ASSERT_EQ(layer.ReplaceFile(L("D:\\" + Numbered(run.Format, i)), L(target)), DosErr::None) << target;
    if (!layer.PlacedThisRun(L(target))) notPlaced.push_back(target);
  }
  EXPECT_EQ(placedEarly, std::vector<std::string>()) << "reported placed before this run placed them";
  EXPECT_EQ(notPlaced, std::vector<std::string>()) << "placed, but not reported so";
  // Placed under one spelling, asked under another; and a name never placed.
  std::string first = Numbered(run.Format, 0);
  for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(layer.PlacedThisRun(L("d:\\backup\\" + first)));
  EXPECT_FALSE(layer.PlacedThisRun(L("D:\\" + Numbered(run.Format, 0))));
}

INSTANTIATE_TEST_SUITE_P(Table, PlacedNames,
                         testing::Values(FullDirectory{"F%03d.TXT", 1000}, FullDirectory{"LOG%05d.TXT", 342},
                                         FullDirectory{"%08d", 3000}));

// Without memory for the record of placed names, a placed name must still
// read as placed: a replacement is refused rather than made over a file
// this run has moved there.
TEST_F(DosLayer, PlacedNamesWithoutMemoryForTheirRecordStayPlaced) {
  ASSERT_EQ(dos.SetFaults("48h=8"), "");
  for (int i = 0; i < 50; ++i) {
    dos.File("D:\\" + Numbered("N%03d.TXT", i), "new");
    std::string target = "D:\\" + Numbered("M%03d.TXT", i);
    ASSERT_EQ(layer.RenameFile(L("D:\\" + Numbered("N%03d.TXT", i)), L(target)), DosErr::None);
  }
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(layer.PlacedThisRun(L("D:\\" + Numbered("M%03d.TXT", i)))) << i;
}

// A relative name is placed where it resolves when it is renamed there, not
// where it resolved when last asked about: the run asks, then moves into
// the current directory of that moment.
TEST_F(DosLayer, APlacedRelativeNameIsKeptWhereItResolvedAtItsRename) {
  dos.MakeDir("C:\\W1");
  dos.MakeDir("C:\\W2");
  dos.File("C:\\W2\\A.TXT", "a");
  ASSERT_EQ(layer.ChangeDir(L("C:\\W1")), DosErr::None);
  EXPECT_FALSE(layer.PlacedThisRun(L("NEW.TXT")));
  ASSERT_EQ(layer.ChangeDir(L("C:\\W2")), DosErr::None);
  ASSERT_EQ(layer.RenameFile(L("A.TXT"), L("NEW.TXT")), DosErr::None);
  EXPECT_TRUE(layer.PlacedThisRun(L("C:\\W2\\NEW.TXT")));
  EXPECT_FALSE(layer.PlacedThisRun(L("C:\\W1\\NEW.TXT")));
}

// A replacement, with each of its DOS calls failing in turn: the target's
// name always holds the old file or the new one, and neither is lost.
TEST_F(DosLayer, NoFailingCallOfAReplaceLeavesTheTargetsNameEmpty) {
  dos.File("C:\\NEW.TXT", "new");
  dos.File("C:\\OLD.TXT", "old");
  std::vector<uint16_t> calls;
  std::string clean = InChild([&] {
    size_t first = dos.Log.size();
    DosError err = layer.ReplaceFile(L("C:\\NEW.TXT"), L("C:\\OLD.TXT"));
    std::string log;
    for (size_t i = first; i < dos.Log.size(); ++i) log += Numbered("%04X ", dos.Log[i]);
    return std::to_string(err) + " " + dos.Read("C:\\OLD.TXT") + " " + log;
  });
  ASSERT_EQ(clean.substr(0, 6), "0 new ") << clean;
  std::vector<std::string> functions;
  for (size_t at = 6; at + 5 <= clean.size(); at += 5) functions.push_back(clean.substr(at, 4));
  ASSERT_GE(functions.size(), 2u);
  std::map<std::string, int> seen;
  for (const std::string& ax : functions) {
    std::string function = ax.substr(0, 2);
    std::string plan = function + "h#" + std::to_string(++seen[function]) + "=5";
    // Calls that DOS never fails: no fault to give.
    if (function == "0D" || function == "19" || function == "1A" || function == "52") continue;
    std::string outcome = InChild([&] {
      EXPECT_EQ(dos.SetFaults(plan), "");
      DosError err = layer.ReplaceFile(L("C:\\NEW.TXT"), L("C:\\OLD.TXT"));
      std::string files;
      for (const std::string& name : dos.List("C:\\")) files += name + "=" + dos.Read("C:\\" + name) + " ";
      std::string target = dos.Exists("C:\\OLD.TXT") ? dos.Read("C:\\OLD.TXT") : "(no file)";
      return target + (err ? " failed: " : " done: ") + files;
    });
    if (outcome.rfind("old failed", 0) == 0) {
      EXPECT_NE(outcome.find("NEW.TXT=new"), std::string::npos) << plan << ": the new file is gone: " << outcome;
    } else if (outcome.rfind("new failed", 0) == 0) {
      EXPECT_NE(outcome.find("=old"), std::string::npos) << plan << ": the old file is gone: " << outcome;
    } else {
      EXPECT_EQ(outcome.rfind("new done", 0), 0u) << plan << ": " << outcome;
    }
  }
}

// "\\" is the only separator a path has, and "/" is no character of a name:
// a path that holds one names nothing (3), and DOS, whose kernels take a
// "/" for a "\\" (C:/SRC/A.TXT for C:\\SRC\\A.TXT), is never given it.
TEST_F(DosLayer, APathWithASlashNamesNothing) {
  dos.MakeDir("C:\\SRC");
  dos.File("C:\\SRC\\A.TXT", "a");
  uint8_t attr;
  FileHandle file, copy;
  SearchRec rec;
  auto refused = [&](uint8_t function, const std::function<DosError()>& call) {
    uint32_t calls = 0;
    DosError err = DosErr::None;
    calls += CallsDuring(function, [&] { calls += CallsDuring(0x60, [&] { err = call(); }); });
    EXPECT_EQ(err, DosErr::PathNotFound) << "int 21h " << std::hex << int(function);
    EXPECT_EQ(calls, 0u) << "int 21h " << std::hex << int(function) << " was given the name";
  };
  refused(0x43, [&] { return layer.GetAttributes(L("C:/SRC/A.TXT"), attr); });
  refused(0x43, [&] { return layer.GetAttributes(L("C:\\/SRC/A.TXT"), attr); });
  refused(0x3B, [&] { return layer.ChangeDir(L("C:\\/SRC")); });
  refused(0x39, [&] { return layer.MakeDir(L("C:\\SRC/NEW")); });
  refused(0x3D, [&] { return layer.OpenFile(L("C:\\/SRC/A.TXT"), file); });
  refused(0x4E, [&] { return layer.FindFirst(L("C:\\/SRC/*.*"), 0, rec); });
  refused(0x56, [&] { return layer.RenameFile(L("C:\\SRC\\A.TXT"), L("C:\\SRC/B.TXT")); });
  refused(0x41, [&] { return layer.DeleteFile(L("C:\\/SRC/A.TXT")); });
  ASSERT_EQ(layer.OpenFile(L("C:\\SRC\\A.TXT"), file), DosErr::None);
  refused(0x5B, [&] { return layer.CreateTemporary(L("C:\\SRC/B.TXT"), file, copy); });
  EXPECT_FALSE(layer.SameFile(L("C:\\SRC\\A.TXT"), L("C:\\/SRC/A.TXT")));
  EXPECT_EQ(layer.CloseFile(file), DosErr::None);
  EXPECT_EQ(dos.List("C:\\SRC\\"), std::vector<std::string>{"A.TXT"});
}

}  // namespace
}  // namespace doslayer
