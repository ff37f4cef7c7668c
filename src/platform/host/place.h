#pragma once
// Where a DOS path's last name lies on the host: the directory's index
// that holds it, and its entry there; and the directory's descriptor lent
// for a call on that name. Values, valid while the directory's table has not
// changed (IndexReading).
#include <cstring>
#include <string>

#include "platform/host/dir_index.h"
#include "platform/host/drive_map.h"

struct Place {
  Drive* On = nullptr;
  DirIndex* Dir = nullptr;  // its HostPath is the way there
  NameKey Name;  // empty for a drive's root
  IndexEntry* Entry = nullptr;  // null when the name is not visible there; stale after a change
  // Located: the name is held by an entry the drive does not show (a link
  // leading out of it).
  bool HeldUnseen = false;

  // The last name as the host spells it, for calls relative to the directory.
  struct Leaf {
    char Text[NameKey::Max + 1];
  };
  Leaf HostLeaf() const {
    Leaf leaf = {};
    if (Entry != nullptr && !Entry->Upper()) Entry->HostSpelling(leaf.Text);
    else std::memcpy(leaf.Text, Name.Chars, NameKey::Max);
    return leaf;
  }
  // The last name's host path, relative to the drive's directory by which
  // the directory was last reached (its HostPathOf).
  std::string Host() const {
    std::string host = Dir->HostPath;
    if (!host.empty()) host += '/';
    host += HostLeaf().Text;
    return host;
  }
};

// Where a call on a place's last name goes: relative to a descriptor of
// its directory, lent for the call, so that the host walks no path.
struct Reach {
  DirLease Held;
  int Dir = -1;
  Place::Leaf Leaf = {};
  const char* Name() const { return Leaf.Text; }
};
