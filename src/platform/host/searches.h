#pragma once
// The open directory searches. A search walks the live index of its
// directory in name order from the last name it gave; names born after it
// started are not its business (DirIndex::Births), so each original file is
// met once whatever the run renames. A search lives from a find first that
// found a name until a find next finds none; at most 64 are open, the oldest
// giving way.
#include <cstdint>
#include <unordered_map>

#include "platform/dos_services.h"
#include "platform/host/lookup.h"

class Searches {
 public:
  explicit Searches(Lookup& lookup) : lookup_(lookup) {}

  DosError First(TextRef pattern, uint8_t attr, SearchRec& rec);
  DosError Next(SearchRec& rec);
  bool AnyOpen() const { return !open_.empty(); }
  // The record is that of an open search.
  bool Knows(const SearchRec& rec) const;

 private:
  struct Search {
    Drive* On = nullptr;
    DirIndex* Dir = nullptr;
    dosnames::Template Pattern = {};
    NameKey Exact;  // the one name asked for, when the pattern has no wildcard
    bool WithDirs = false;
    uint32_t Serial = 0;
    NameKey Last;
  };
  bool Fill(Search& search, SearchRec& rec);
  void End(uint32_t id);

  Lookup& lookup_;
  std::unordered_map<uint32_t, Search> open_;
  uint32_t next_ = 0;
};
