// Every memory of the DOS layer against every event that can make it stale:
// after the event, a memory the event can make stale asks DOS again, one it
// cannot keeps its answer, and every answer is DOS's own.
#include "fixture.h"
#include "platform/dos/true_names.h"

namespace doslayer {
namespace {

enum class Memory { PathTrueNames, DirectoryTrueNames, LastAttributes, Listing };
enum class Event { Answer, MakeDir, ChangeDir, RenameTo, RenameFrom, Create, Delete };
enum class Expect { Forgets, Keeps };

struct Cell {
  Memory Which;
  Event On;
  Expect Then;
};

std::string Name(Memory m) {
  const char* names[] = {"true names of paths", "true names of directories", "last attributes", "listing"};
  return names[static_cast<int>(m)];
}

std::string Name(Event e) {
  const char* names[] = {"answer", "make-directory", "change of directory", "rename (new name)",
                         "rename (old name)", "create", "delete"};
  return names[static_cast<int>(e)];
}

class MemoryAndEvent : public DosLayer, public testing::WithParamInterface<Cell> {
 protected:
  // The name the event makes, changes or (for the answer and the change of
  // directory) leaves alone.
  static std::string NameOf(Event e) {
    switch (e) {
      case Event::MakeDir:
        return "C:\\W\\NEW";
      case Event::RenameTo:
        return "C:\\W\\NEW.TXT";
      case Event::RenameFrom:
      case Event::Delete:
        return "C:\\W\\B.TXT";
      case Event::Create:
        return "C:\\TVX$0000.$$$";  // the first temporary, in the root of the target's drive
      default:
        return "C:\\W\\A.TXT";
    }
  }

  void Happen(Event e) {
    switch (e) {
      case Event::Answer: {
        dos.Input = "y\r\n";
        char answer;
        ASSERT_EQ(layer.ReadAnswer(answer), DosErr::None);
        break;
      }
      case Event::MakeDir:
        ASSERT_EQ(layer.MakeDir(L(NameOf(e))), DosErr::None);
        break;
      case Event::ChangeDir:
        ASSERT_EQ(layer.ChangeDir(L("C:\\W")), DosErr::None);
        break;
      case Event::RenameTo:
      case Event::RenameFrom:
        ASSERT_EQ(layer.RenameFile(L("C:\\W\\B.TXT"), L("C:\\W\\NEW.TXT")), DosErr::None);
        break;
      case Event::Create: {
        FileHandle like, copy;
        ASSERT_EQ(layer.CreateTemporary(L("C:\\W\\C.TXT"), like, copy), DosErr::None);
        break;
      }
      case Event::Delete:
        ASSERT_EQ(layer.DeleteFile(L(NameOf(e))), DosErr::None);
        break;
    }
  }

  static std::string DirOf(const std::string& path) { return path.substr(0, path.rfind('\\') + 1); }
};

TEST_P(MemoryAndEvent, ForgetsWhatTheEventMakesStale) {
  const Cell& cell = GetParam();
  dos.MakeDir("C:\\W");
  for (const char* name : {"C:\\W\\A.TXT", "C:\\W\\B.TXT"}) dos.File(name, "x");
  ASSERT_EQ(layer.ChangeDir(L("C:\\W")), DosErr::None);
  std::string name = NameOf(cell.On);
  char out[128];
  uint8_t attr;

  // The memory learns, and answers from then on without DOS.
  std::function<uint32_t()> probe;
  switch (cell.Which) {
    case Memory::PathTrueNames:
      ASSERT_TRUE(dos::TrueName(L("A.TXT"), out));
      probe = [&] {
        return CallsDuring(0x60, [&] {
          ASSERT_TRUE(dos::TrueName(L("A.TXT"), out));
          EXPECT_STREQ(out, "C:\\W\\A.TXT");
        });
      };
      break;
    case Memory::DirectoryTrueNames:
      ASSERT_TRUE(dos::TrueName(L("C:\\W\\A.TXT"), out));
      probe = [&] {
        return CallsDuring(0x60, [&] {
          ASSERT_TRUE(dos::TrueName(L("C:\\W\\Q.TXT"), out));
          EXPECT_STREQ(out, "C:\\W\\Q.TXT");
        });
      };
      break;
    case Memory::LastAttributes:
      (void)layer.GetAttributes(L(name), attr);  // only to fill the memory
      probe = [&] {
        return CallsDuring(0x43, [&] {
          EXPECT_EQ(layer.GetAttributes(L(name), attr) == DosErr::None, dos.Exists(name)) << name;
        });
      };
      break;
    case Memory::Listing:
      ASSERT_EQ(layer.GetAttributes(L(DirOf(name) + "M1.TXT"), attr), DosErr::FileNotFound);
      ASSERT_EQ(layer.GetAttributes(L(DirOf(name) + "M2.TXT"), attr), DosErr::FileNotFound);
      probe = [&] {
        // The event's own name first: made, it must be found.
        EXPECT_EQ(layer.GetAttributes(L(name), attr) == DosErr::None, dos.Exists(name)) << name;
        return CallsDuring(0x43, [&] {
          EXPECT_EQ(layer.GetAttributes(L(DirOf(name) + "M3.TXT"), attr), DosErr::FileNotFound);
        });
      };
      break;
  }
  ASSERT_EQ(probe(), 0u) << "the memory was not used";

  Happen(cell.On);
  uint32_t asked = probe();
  if (cell.Then == Expect::Forgets)
    EXPECT_GT(asked, 0u) << Name(cell.Which) << " kept across " << Name(cell.On);
  else
    EXPECT_EQ(asked, 0u) << Name(cell.Which) << " forgotten on " << Name(cell.On);
}

constexpr Expect F = Expect::Forgets, K = Expect::Keeps;
constexpr Event Events[] = {Event::Answer,     Event::MakeDir, Event::ChangeDir, Event::RenameTo,
                            Event::RenameFrom, Event::Create,  Event::Delete};
// One row a memory, one column an event, in the order of Events.
struct Row {
  Memory Which;
  Expect Then[7];
};
constexpr Row Table[] = {
    //                          answer mkdir cd rename-to rename-from create delete
    {Memory::PathTrueNames, {K, F, F, K, K, K, K}},
    {Memory::DirectoryTrueNames, {K, F, K, K, K, K, K}},
    {Memory::LastAttributes, {F, F, K, F, F, F, F}},
    // A name that appears is added to the listing, and a deleted one may stay.
    {Memory::Listing, {F, K, K, K, K, K, K}},
};

std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  for (const Row& row : Table)
    for (size_t e = 0; e < 7; ++e) cells.push_back({row.Which, Events[e], row.Then[e]});
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Table, MemoryAndEvent, testing::ValuesIn(Cells()), [](const auto& info) {
  std::string name = Name(info.param.Which) + " on " + Name(info.param.On);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
}  // namespace doslayer
