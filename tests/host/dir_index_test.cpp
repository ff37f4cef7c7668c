// The per-directory index: its packed names keep DOS name order, its table
// of page-sized blocks behaves as an ordered set through every way of
// filling and emptying it, and a directory read from the host lands in it
// sorted, spelt as the host spells it, across many pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "fixture.h"
#include "platform/host/dir_index.h"

using namespace hosttest;

namespace {

NameKey K(const std::string& name) { return NameKey(name); }

int Sign(int v) { return (v > 0) - (v < 0); }

std::vector<std::string> Listed(NameTable& table) {
  std::vector<std::string> names;
  table.ForEach([&](const IndexEntry& entry) { names.emplace_back(entry.DosName().View()); });
  return names;
}

std::string Numbered(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "F%05d.TXT", n);
  return buffer;
}

std::string Name(std::mt19937& rng, int spread) { return Numbered(static_cast<int>(rng() % static_cast<unsigned>(spread))); }

}  // namespace

TEST(HostIndex, PackedNamesSortAsTheirText) {
  // Characters on both sides of "." and of the padding, names of every
  // length, with and without an extension, bytes above 127.
  std::vector<std::string> names = {"A",        "AB",       "AB!",     "AB.TXT",   "AB!.TXT",  "AB-.X",
                                    "AB.",      "AB.A",     "AB.AB",   "AB.ABC",   "ABCDEFG",  "ABCDEFG.A",
                                    "ABCDEFGH", "ABCDEFGH.A", "ABCDEFGH.ABC", "ABCDEFG!", "A-",     "A.!",
                                    "A.-",      "A#.$",     "Z",       "\xe9T\xe9.\xe9", "0",    "0.0",
                                    "~~~~~~~~.~~~", "!.!",  "!"};
  names.erase(std::remove(names.begin(), names.end(), "AB."), names.end());  // no DOS name ends in "."
  // The entries keep that order, by their numbers and, where a byte above
  // 127 leaves a name none, by the bytes kept aside.
  const size_t wide = WideNames::Kept().InUse();
  std::vector<IndexEntry> entries;
  for (const std::string& a : names) entries.push_back(IndexEntry::Of(K(a), 0, 0));
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& a = names[i];
    PackedName pa{K(a)};
    EXPECT_EQ(std::string(pa.Unpacked().View()), a);
    EXPECT_EQ(std::string(entries[i].DosName().View()), a);
    for (size_t j = 0; j < names.size(); ++j) {
      const std::string& b = names[j];
      EXPECT_EQ(Sign(ComparePacked(pa.Bytes, PackedName(K(b)).Bytes)), Sign(a.compare(b))) << a << " / " << b;
      EXPECT_EQ(Sign(CompareEntries(entries[i], entries[j])), Sign(a.compare(b))) << a << " / " << b;
      EXPECT_EQ(Sign(CompareOrder(entries[i], NameOrder(K(b)))), Sign(a.compare(b))) << a << " / " << b;
    }
  }
  for (const IndexEntry& entry : entries) entry.Release();
  EXPECT_EQ(WideNames::Kept().InUse(), wide);
}

TEST(HostIndex, HostSpellingComesBackFromTheMask) {
  struct Case {
    const char* Host;
  } cases[] = {{"readme.txt"}, {"ReadMe.TxT"}, {"ABCDEFGH.abc"}, {"abcdefgh"}, {"x"}, {"\xe9t\xe9.d"}, {"A.b"}};
  for (const Case& c : cases) {
    NameKey dos;
    uint16_t lower = 0;
    ASSERT_TRUE(dosnames::HostToDos(c.Host, dos, lower)) << c.Host;
    EXPECT_EQ(IndexEntry::Of(dos, lower, 0).HostName(), c.Host);
  }
}

TEST(HostIndex, TableIsAnOrderedSetThroughEveryPattern) {
  PagePool pool;
  NameTable table(pool);
  std::set<std::string> model;
  std::mt19937 rng(7);

  auto insert = [&](const std::string& name) {
    if (model.count(name)) return;
    IndexEntry& e = table.Insert(IndexEntry::Of(K(name), 0, 0));
    ASSERT_EQ(std::string(e.DosName().View()), name);
    model.insert(name);
    ASSERT_EQ(table.CheckInvariants(), "") << "after inserting " << name;
  };
  auto erase = [&](const std::string& name) {
    table.Erase(K(name));
    model.erase(name);
    ASSERT_EQ(table.CheckInvariants(), "") << "after erasing " << name;
  };
  auto check = [&](const char* phase) {
    ASSERT_EQ(table.Size(), model.size()) << phase;
    ASSERT_EQ(Listed(table), std::vector<std::string>(model.begin(), model.end())) << phase;
    for (int i = 0; i < 50; ++i) {
      std::string probe = Name(rng, 3000);
      EXPECT_EQ(table.Find(K(probe)) != nullptr, model.count(probe) == 1) << phase << " " << probe;
      auto next = model.upper_bound(probe);
      const IndexEntry* after = table.At(table.After(K(probe)));
      EXPECT_EQ(after == nullptr, next == model.end()) << phase << " " << probe;
      if (after != nullptr && next != model.end()) {
        EXPECT_EQ(std::string(after->DosName().View()), *next) << phase;
      }
      auto from = model.lower_bound(probe);
      const IndexEntry* at = table.At(table.From(K(probe)));
      EXPECT_EQ(at == nullptr, from == model.end()) << phase << " " << probe;
      if (at != nullptr && from != model.end()) {
        EXPECT_EQ(std::string(at->DosName().View()), *from) << phase;
      }
    }
  };

  // Names in order (a run filling a directory), then against the order,
  // then anywhere; emptied from the front (a run taking them), from the
  // back, and anywhere; every block filled, split and given back.
  for (int i = 1000; i < 2000; ++i) insert(Numbered(i));
  check("ascending");
  for (int i = 999; i >= 0; --i) insert(Numbered(i));
  check("descending");
  for (int i = 0; i < 3000; ++i) insert(Name(rng, 3000));
  check("random");
  while (model.size() > 1500) erase(*model.begin());
  check("front");
  while (model.size() > 800) erase(*model.rbegin());
  check("back");
  for (int i = 0; i < 4000; ++i) {
    if (rng() % 3 == 0) insert(Name(rng, 3000));
    else erase(Name(rng, 3000));
  }
  check("mixed");
  while (!model.empty()) erase(*model.begin());
  check("empty");
  insert("A.TXT");
  check("again");
}

TEST(HostIndex, BlocksStayFullWhateverTheOrderOfNames) {
  // A run into a directory fills it in name order: after all it has, before
  // a name that sorts last, or between the names it has. None of these may
  // leave blocks half empty; names in no order keep them at least half full.
  auto pages = [](size_t names) { return (names + PagePool::PerPage - 1) / PagePool::PerPage; };
  struct Case {
    const char* Title;
    std::vector<std::string> Before, During;
    size_t MostBlocks;
  };
  std::vector<std::string> ascending, bak, txt, tail = {"ZZZ.TXT"}, head = {"A.TXT"};
  for (int i = 0; i < 6000; ++i) {
    ascending.push_back(Numbered(i));
    bak.push_back(Numbered(i).replace(7, 3, "BAK"));
    txt.push_back(Numbered(i));
  }
  std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  std::vector<std::string> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  Case cases[] = {
      {"after all it has", {}, ascending, pages(6000)},
      {"before a name that sorts last", tail, ascending, pages(6001) + 1},
      {"after a name that sorts first, backwards", head, descending, pages(6001) + 1},
      {"between the names it has", bak, txt, pages(12000) + 2},
      {"in no order", {}, shuffled, 2 * pages(6000) + 1},
  };
  for (const Case& c : cases) {
    PagePool pool;
    NameTable table(pool);
    for (const std::string& name : c.Before) table.Insert(IndexEntry::Of(K(name), 0, 0));
    for (const std::string& name : c.During) table.Insert(IndexEntry::Of(K(name), 0, 0));
    EXPECT_LE(table.Blocks(), c.MostBlocks) << c.Title;
    std::vector<std::string> all = c.Before;
    all.insert(all.end(), c.During.begin(), c.During.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(Listed(table), all) << c.Title;
  }
}

TEST(HostIndex, ADirectoryIsReadSortedAndSpeltAsTheHostSpellsIt) {
  // More names than one page holds, in whatever order the host lists them,
  // some of them lower case, one folding onto another, one not a DOS name.
  TempTree tree;
  std::set<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, i % 3 == 0 ? "f%04d.txt" : "F%04d.TXT", (i * 7919) % 1000);
    tree.File(std::string("d/") + name, "");
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    expected.insert(upper);
  }
  // Where no spelling is all upper case, the first in byte order: the one
  // whose first letter of another case is the upper-case one.
  for (const char* name : {"g0001.TXT", "G0001.TXT", "g0001.txt", "h0002.Txt", "j0003.tXt", "J0003.txt",
                           "j0003.TXT", "K0004.tXT", "K0004.Txt", "\xe9t\xe9.d", "\xe9T\xe9.D", "\xe9T\xe9.d"})
    tree.File(std::string("d/") + name, "");
  expected.insert({"G0001.TXT", "H0002.TXT", "J0003.TXT", "K0004.TXT", "\xe9T\xe9.D"});
  tree.File("d/a long name", "");
  IndexStore store;
  DirIndex* dir = nullptr;
  DriveRoot root{open(tree.Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), tree.Root};
  ASSERT_FALSE(store.Load(root, "d", dir));
  close(root.Fd);
  EXPECT_EQ(Listed(dir->Names), std::vector<std::string>(expected.begin(), expected.end()));
  IndexEntry* folded = dir->Find(K("G0001.TXT"));
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(folded->HostName(), "G0001.TXT");
  struct Spelt {
    const char* Dos;
    const char* Host;
  } spelt[] = {{"H0002.TXT", "h0002.Txt"}, {"J0003.TXT", "J0003.txt"}, {"K0004.TXT", "K0004.Txt"},
               {"\xe9T\xe9.D", "\xe9T\xe9.D"}};
  for (const Spelt& c : spelt) {
    IndexEntry* entry = dir->Find(K(c.Dos));
    ASSERT_NE(entry, nullptr) << c.Dos;
    EXPECT_EQ(entry->HostName(), c.Host);
  }
}

TEST(HostIndex, NamesKeptAsideGoWithTheirEntries) {
  // Names with bytes above 127 have their bytes kept aside: a table filled
  // with them and emptied again, name by name or all at once, keeps none,
  // and a directory read with two spellings of one keeps one.
  const size_t before = WideNames::Kept().InUse();
  {
    PagePool pool;
    NameTable table(pool);
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 1000; ++i) table.Insert(IndexEntry::Of(K("\xe9" + Numbered(i).substr(1)), 0, 0));
      EXPECT_EQ(WideNames::Kept().InUse(), before + 1000);
      for (int i = 0; i < 1000; i += 2) table.Erase(K("\xe9" + Numbered(i).substr(1)));
      EXPECT_EQ(WideNames::Kept().InUse(), before + 500);
      if (round != 2)
        for (int i = 1; i < 1000; i += 2) table.Erase(K("\xe9" + Numbered(i).substr(1)));
    }
  }
  EXPECT_EQ(WideNames::Kept().InUse(), before);
  TempTree tree;
  for (const char* name : {"\xe9" "a.txt", "\xe9" "A.TXT", "plain.txt"}) tree.File(std::string("d/") + name, "");
  {
    IndexStore store;
    DirIndex* dir = nullptr;
    DriveRoot root{open(tree.Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), tree.Root};
    ASSERT_FALSE(store.Load(root, "d", dir));
    close(root.Fd);
    EXPECT_EQ(WideNames::Kept().InUse(), before + 1);
  }
  EXPECT_EQ(WideNames::Kept().InUse(), before);
}
