#include "platform/host/searches.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"

namespace {

// What a search keeps in the caller's record between find first and next.
void StoreSearchId(SearchRec& rec, uint32_t id) { std::memcpy(rec.Private, &id, sizeof id); }
uint32_t LoadSearchId(const SearchRec& rec) {
  uint32_t id;
  std::memcpy(&id, rec.Private, sizeof id);
  return id;
}

constexpr size_t MaxSearches = 64;

}  // namespace

bool Searches::Fill(Search& search, SearchRec& rec) {
  DirIndex& dir = *search.Dir;
  const NameTable& names = dir.Names;
  NameTable::Cursor cursor = search.Exact.Empty() ? names.After(search.Last) : names.From(search.Exact);
  for (const IndexEntry* entry; (entry = names.At(cursor)) != nullptr; names.Advance(cursor)) {
    NameKey name = entry->DosName();
    if (!search.Exact.Empty() && (name != search.Exact || !search.Last.Empty())) return false;
    // A name born since the search began (a moved file landing on a
    // matching name, a listed name made anew) is not one it listed.
    if (!dir.Births.empty()) {
      auto born = dir.Births.find(name);
      if (born != dir.Births.end() && born->second > search.Serial) continue;
    }
    if ((entry->IsDir() && !search.WithDirs) || !lookup_.Visible(*search.On, dir, *entry)) continue;
    if (search.Exact.Empty() && !dosnames::Matches(search.Pattern, name.View())) continue;
    // The name is all the program uses of a found entry.
    rec.Name.Set(name.Ref());
    search.Last = name;
    return true;
  }
  return false;
}

void Searches::End(uint32_t id) {
  auto found = open_.find(id);
  if (found == open_.end()) return;
  lookup_.Index().SearchEnded(*found->second.Dir);
  open_.erase(found);
}

DosError Searches::First(TextRef pattern, uint8_t attr, SearchRec& rec) {
  DosPath path;
  if (DosError error = lookup_.Parse(pattern, true, true, path)) return error;
  if (path.Count == 0 || path.Trailing) return DosErr::PathNotFound;
  Search search;
  search.On = path.On;
  if (DosError error = lookup_.Walk(*path.On, path.Parts(), path.Count - 1, search.Dir)) return error;

  // Attribute 0 asks for normal files; the directory bit adds directories.
  // Hidden, system and volume-label entries do not occur on the host.
  search.WithDirs = (attr & DosAttr::Directory) != 0;
  const NameKey& last = path.Parts()[path.Count - 1];
  if (HasWildcards(last.Ref())) {
    search.Pattern = dosnames::CompileTemplate(last.View());
    lookup_.CountLeftAlone(path, *search.Dir, search.Pattern);
  } else {
    search.Exact = last;
  }
  search.Serial = lookup_.Index().Serial();

  uint32_t id = ++next_;
  StoreSearchId(rec, id);
  if (!Fill(search, rec)) return DosErr::NoMoreFiles;
  if (open_.size() >= MaxSearches) {
    // A search left unfinished holds its place; the oldest gives way.
    auto oldest = std::min_element(open_.begin(), open_.end(),
                                   [](const auto& x, const auto& y) { return x.first < y.first; });
    End(oldest->first);
  }
  lookup_.Index().SearchStarted(*search.Dir);
  open_.emplace(id, std::move(search));
  return DosErr::None;
}

bool Searches::Knows(const SearchRec& rec) const { return open_.count(LoadSearchId(rec)) != 0; }

DosError Searches::Next(SearchRec& rec) {
  uint32_t id = LoadSearchId(rec);
  auto found = open_.find(id);
  if (found == open_.end()) return DosErr::NoMoreFiles;
  if (!Fill(found->second, rec)) {
    End(id);
    return DosErr::NoMoreFiles;
  }
  return DosErr::None;
}
