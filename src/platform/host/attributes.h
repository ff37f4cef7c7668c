#pragma once
// What a copy keeps of its source besides its bytes and its date: owner and
// group, permission bits, the access ACL and the extended attributes, as far
// as the process may give them and the target's file system can hold them.
// What cannot be kept never widens access.
#include <sys/stat.h>

#include <string>

#include "platform/host/calls.h"

namespace hostattr {

// What a copy could not be given.
enum Lost : unsigned {
  Owner = 1,   // the file system keeps no owners (or refused root)
  Mode = 2,    // it keeps no permission bits
  Acl = 4,     // it holds no ACLs
  Xattrs = 8,  // it took some extended attributes not
};

// What one copy could not be given: the kinds (Lost), and the names of the
// extended attributes among them.
struct NotKept {
  unsigned Kinds = 0;
  std::string Names;
};

// A source's attributes, read before its copy is made.
struct Source {
  struct stat St = {};
  // The permission bits of the copy while it has no ACL, and for good where
  // the target holds none: the source's, with the group's narrowed to what
  // its ACL gives the owning group (the group entry within the mask), since
  // its mode's group bits are the ACL's mask, which may grant more.
  mode_t Narrow = 0;
  std::string Acl;    // the access ACL as the kernel stores it; empty: none
  std::string Names;  // the other attributes' names, each ended by NUL
};

// Reads the attributes of the file open as `in`, whose status is `st`.
// A file system without extended attributes gives none.
void Read(int in, const struct stat& st, Source& out);

// The permission bits a copy of `source` is made with; the rest of its mode
// is given afterwards. Until then no one but its maker may write it: a
// hidden name (where no unnamed file can be made) can be opened by others,
// and until its owner is given the file is its maker's group's.
inline mode_t CreationMode(const Source& source) { return source.Narrow & 0755; }

// Gives the copy open as `out` (made with CreationMode, its status as made
// `now`) what it can have of
// `source`, read from `in`: owner and group where the process may give them
// (as root), the permission bits, the ACL, the extended attributes (other
// than user.* only where the process may set them). `inherited`: the copy's
// directory has a default ACL, which the copy took at its making and must
// not keep. What the target cannot hold is added to `lost`, and is no
// failure.
HostError Give(int in, int out, const struct stat& now, const Source& source, bool inherited, NotKept& lost);

// The directory open as `dir` (a path's descriptor will do) has a default
// ACL, which a file made in it takes. A directory whose ACLs cannot be read
// is taken to have one, so that the copy looks for itself.
bool HasDefaultAcl(int dir);

}  // namespace hostattr
