#include "platform/host/attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace hostattr {

namespace {

constexpr const char* AccessAcl = "system.posix_acl_access";
constexpr const char* DefaultAcl = "system.posix_acl_default";

// The refusals of a file system that has no place for the thing asked: the
// copy goes on without it.
bool CannotHold(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EPERM; }

// One attribute's value, however long.
bool ValueOf(int fd, const char* name, std::string& value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    ssize_t got = fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // it grew meanwhile: ask again
  }
  return false;
}

// The permission bits an ACL gives the owning group: its group entry, within
// its mask. The kernel's form: a 4-byte version, then entries of a 16-bit
// tag, 16-bit permissions and a 32-bit id, little-endian.
mode_t GroupOfAcl(const std::string& acl, mode_t fallback) {
  constexpr uint16_t GroupObj = 0x04, Mask = 0x10;
  unsigned group = fallback, mask = 7;
  for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
    uint16_t tag, perm;
    std::memcpy(&tag, acl.data() + at, 2);
    std::memcpy(&perm, acl.data() + at + 2, 2);
    if (tag == GroupObj) group = perm & 7;
    if (tag == Mask) mask = perm & 7;
  }
  return group & mask;
}

}  // namespace

void Read(int in, const struct stat& st, Source& out) {
  out.St = st;
  out.Narrow = st.st_mode & 07777;
  out.Acl.clear();
  out.Names.clear();
  // Every attribute's name in one call: most files have none, and then this
  // call is all.
  char names[1024];
  ssize_t size = flistxattr(in, names, sizeof names);
  std::string listed;
  if (size < 0 && errno == ERANGE) {
    size = flistxattr(in, nullptr, 0);
    if (size > 0) {
      listed.resize(static_cast<size_t>(size));
      size = flistxattr(in, listed.data(), listed.size());
    }
  } else if (size > 0) {
    listed.assign(names, static_cast<size_t>(size));
  }
  if (size <= 0) return;
  listed.resize(static_cast<size_t>(size));
  for (size_t at = 0; at < listed.size();) {
    const char* name = listed.c_str() + at;
    size_t length = std::strlen(name);
    at += length + 1;
    if (std::strcmp(name, AccessAcl) == 0) {
      if (ValueOf(in, name, out.Acl))
        out.Narrow = (out.Narrow & ~static_cast<mode_t>(070)) | GroupOfAcl(out.Acl, (st.st_mode >> 3) & 7) << 3;
    } else if (std::strcmp(name, DefaultAcl) != 0) {
      out.Names.append(name, length + 1);
    }
  }
}

HostError Give(int in, int out, const struct stat& now, const Source& source, bool inherited, NotKept& lost) {
  const struct stat& like = source.St;
  mode_t mode = source.Narrow;
  bool chmod = (now.st_mode & 07777) != mode;
  if (now.st_uid != like.st_uid || now.st_gid != like.st_gid) {
    if (fchown(out, like.st_uid, like.st_gid) != 0) {
      if (!CannotHold(errno)) return HostError::Last();
      // Refused root, the file system keeps no owners; anyone else may
      // not give the file away. Either way set-id bits are not given.
      if (errno != EPERM || geteuid() == 0) lost.Kinds |= Owner;
      mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    // A change of owner takes the set-id bits: they are given again.
    chmod = true;
  }
  if (chmod && fchmod(out, mode) != 0) {
    if (!CannotHold(errno)) return HostError::Last();
    lost.Kinds |= Mode;
  }
  if (!source.Acl.empty()) {
    // The ACL gives the group bits its mask, as the source has them.
    if (fsetxattr(out, AccessAcl, source.Acl.data(), source.Acl.size(), 0) != 0) {
      if (!CannotHold(errno)) return HostError::Last();
      lost.Kinds |= Acl;
    }
  } else if (inherited && fremovexattr(out, AccessAcl) != 0 && errno != ENODATA && !CannotHold(errno)) {
    // The directory's default ACL would give others a way in that the
    // source never gave.
    return HostError::Last();
  }
  std::string value;
  for (size_t at = 0; at < source.Names.size();) {
    const char* name = source.Names.c_str() + at;
    at += std::strlen(name) + 1;
    bool given = ValueOf(in, name, value) && fsetxattr(out, name, value.data(), value.size(), 0) == 0;
    if (!given) {
      lost.Kinds |= Xattrs;
      if (!lost.Names.empty()) lost.Names += ", ";
      lost.Names += name;
    }
  }
  return HostError();
}

bool HasDefaultAcl(int dir) {
  // A path's descriptor has its attributes read through /proc; where /proc
  // is missing the answer is yes.
  std::string self = "/proc/self/fd/" + std::to_string(dir);
  ssize_t size = getxattr(self.c_str(), "system.posix_acl_default", nullptr, 0);
  return size > 0 || (size < 0 && errno != ENODATA && errno != ENOTSUP);
}

}  // namespace hostattr
