/*
 * Reads host directories into tables of DOS names and keeps those tables in step with the
 * program's own changes. Tables are kept by device and inode, so two paths to one directory share
 * a table and the host is read once for both. Descriptors have a life of their own: Lend opens one
 * when a lease needs it, GiveBack ends the lease, and Trim closes idle ones beyond what may be
 * kept. Spare descriptors are given up when the process runs out of them, and taken back
 * afterwards.
 */
#include "platform/host/dir_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/ascii.h"
#include "platform/host/no_memory.h"

namespace {

// Name order, and among the spellings of one name host byte order, so that
// the spelling that wins comes first.
struct LoadOrder {
  bool operator()(const IndexEntry& a, const IndexEntry& b) const {
    int c = CompareEntries(a, b);
    return c != 0 ? c < 0 : SpeltBefore(a, b);
  }
};

}  // namespace

// ---------------------------------------------------------------- directories

const std::string* DirIndex::LinkTarget(const NameKey& name) const {
  auto found = Links.find(name);
  return found == Links.end() ? nullptr : &found->second;
}

DirIndex* DirIndex::Child(const NameKey& name) const {
  auto found = Children.find(name);
  return found == Children.end() ? nullptr : found->second;
}

// False means the program is not to see the entry: a device, a dangling link, or one that cannot
// be examined. Only the Dir and Link bits are set afresh; the others stay as the caller had them.
bool IndexStore::Examine(int dirFd, const char* hostName, unsigned char dtype, IndexEntry& entry,
                         std::string& linkTarget) {
  entry.SetBits(static_cast<uint8_t>(entry.Bits() & ~(IndexEntry::Dir | IndexEntry::Link)));
  linkTarget.clear();
  if (dtype == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dirFd, hostName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(st.st_mode)) dtype = DT_REG;
    else if (S_ISDIR(st.st_mode)) dtype = DT_DIR;
    else if (S_ISLNK(st.st_mode)) dtype = DT_LNK;
    else return false;
  }
  if (dtype == DT_REG || dtype == DT_DIR) {
    if (dtype == DT_DIR) entry.Mark(IndexEntry::Dir);
    return true;
  }
  if (dtype != DT_LNK) return false;
  // A link counts as what it leads to; whether that place lies inside the
  // drive is decided per drive, from the real path kept here. The calls
  // that go through it are held inside the drive by the kernel all the same.
  struct stat st;
  if (fstatat(dirFd, hostName, &st, 0) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  // Going through the open descriptor, realpath needs no path of the directory itself. Without
  // /proc it fails, and the link stays unseen.
  std::string full = "/proc/self/fd/" + std::to_string(dirFd) + "/" + hostName;
  char* real = realpath(full.c_str(), nullptr);
  if (real == nullptr) return false;
  linkTarget = real;
  free(real);
  if (S_ISDIR(st.st_mode)) entry.Mark(IndexEntry::Dir);
  entry.Mark(IndexEntry::Link);
  return true;
}

// Takes over `fd`: it is closed here when no stream can be made of it, and by closedir otherwise.
HostError IndexStore::Fill(int fd, DirIndex& dir) {
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    HostError error = HostError::Last();
    close(fd);
    return error;
  }
  // Every visible entry goes into one run of pages in the order the host
  // lists them; sorted there, the run becomes the table's blocks.
  PagePool::Run run;
  size_t count = 0;
  std::unordered_map<std::string, std::string> links;  // host name to real path
  std::string target;
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* d = readdir(stream);
    if (d == nullptr) {
      error = errno;
      break;
    }
    NameKey name;
    uint16_t lower = 0;
    if (!dosnames::HostToDos(d->d_name, name, lower)) {
      if (d->d_name[0] != '.') ++dir.NotDosNames;
      continue;
    }
    IndexEntry entry = IndexEntry::Of(name, lower, 0);
    if (!Examine(dirfd(stream), d->d_name, d->d_type, entry, target)) {
      // Kept by host name, so that Copies::Create can refuse a target whose name such an entry
      // holds.
      dir.Unseen.insert(d->d_name);
      continue;
    }
    if (entry.IsLink()) links.emplace(d->d_name, target);
    pool_.Grow(run, count + 1);
    run.Flat()[count++] = entry;
  }
  closedir(stream);
  if (error != 0) {
    for (size_t i = 0; i < count; ++i) run.Flat()[i].Release();
    pool_.Keep(run, 0);
    return HostError::Errno(error);
  }

  // Where several host names fold to one DOS name, the one spelt exactly in
  // upper case wins, else the first in byte order: with the spellings of a
  // name in host byte order, that is the first of them.
  IndexEntry* flat = run.Flat();
  std::sort(flat, flat + count, LoadOrder());
  size_t kept = 0;
  // README, Readme and readme sort in that order: the first is kept, the other two are released,
  // and `kept` ends at 1.
  for (size_t i = 0; i < count; ++i) {
    if (kept != 0 && CompareEntries(flat[kept - 1], flat[i]) == 0) {
      flat[i].Release();
      continue;
    }
    flat[kept++] = flat[i];
  }
  // Matched by host name once the duplicates are gone, so that a winning spelling never gets the
  // link target of one that lost.
  for (size_t i = 0; i < kept; ++i) {
    if (!flat[i].IsLink()) continue;
    auto found = links.find(flat[i].HostName());
    if (found != links.end()) dir.Links[flat[i].DosName()] = std::move(found->second);
  }
  PagePool::Spread(run, kept);
  unsigned char* base = run.Base;
  pool_.Keep(run, kept);
  dir.Names.Adopt(base, kept);
  return HostError();
}

HostError IndexStore::Load(const DriveRoot& root, const std::string& rel, DirIndex*& out) {
  int fd = OpenDir(root, rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return HostError::Last();
  HostError error = Index(fd, out);
  // Index has closed `fd` on every path by now, which leaves room for the spares that OpenDir may
  // have given up.
  Refill();
  return error;
}

HostError IndexStore::Index(int fd, DirIndex*& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    HostError error = HostError::Last();
    close(fd);
    return error;
  }
  const FileId id = FileId::Of(st);
  auto key = std::make_pair(id.Dev, id.Ino);
  auto found = byId_.find(key);
  if (found != byId_.end()) {
    close(fd);
    out = found->second.get();
    return HostError();
  }
  auto dir = std::make_unique<DirIndex>(pool_);
  dir->Id = id;
  // A directory that could not be read whole is not entered in the map, so a later load reads it
  // again.
  if (HostError error = Fill(fd, *dir)) return error;
  out = dir.get();
  byId_.emplace(key, std::move(dir));
  return HostError();
}

void IndexStore::Born(DirIndex& dir, const NameKey& name) {
  ++serial_;
  // Births are noted only while a search is open; a name made again takes the newer serial.
  if (dir.Searches != 0) dir.Births[name] = serial_;
}

IndexEntry& IndexStore::AddOwn(DirIndex& dir, const NameKey& dosName, bool isDir) {
  // Erased first because AddOwnNew inserts without looking; that one is for callers who know the
  // table lacks the name.
  dir.Names.Erase(dosName);
  return AddOwnNew(dir, dosName, isDir);
}

IndexEntry& IndexStore::AddOwnNew(DirIndex& dir, const NameKey& dosName, bool isDir) {
  // Must come before Born: it erases the name's birth, and would take the new one with it.
  ForgetBeside(dir, dosName);
  Born(dir, dosName);
  return dir.Names.Insert(IndexEntry::Of(dosName, 0, static_cast<uint8_t>(IndexEntry::Own | (isDir ? IndexEntry::Dir : 0))));
}

void IndexStore::Remove(DirIndex& dir, const NameKey& dosName) {
  dir.Names.Erase(dosName);
  ForgetBeside(dir, dosName);
}

void IndexStore::ForgetBeside(DirIndex& dir, const NameKey& dosName) {
  Changed(dir);
  if (!dir.Children.empty()) dir.Children.erase(dosName);
  if (!dir.Links.empty()) dir.Links.erase(dosName);
  if (!dir.Births.empty()) dir.Births.erase(dosName);
}

void IndexStore::PlacedFile(DirIndex& dir, const NameKey& dosName) {
  IndexEntry* entry = dir.Find(dosName);
  if (entry == nullptr) {
    AddOwnNew(dir, dosName, false);
    return;
  }
  // The new file took the place of the link itself, so the entry is no link any more and its
  // target is dropped below.
  SetFlags(dir, *entry, static_cast<uint8_t>((entry->Bits() & ~IndexEntry::Link) | IndexEntry::Own));
  if (!dir.Links.empty()) dir.Links.erase(dosName);
}

void IndexStore::SetFlags(DirIndex& dir, IndexEntry& entry, uint8_t flags) {
  Changed(dir);
  entry.SetBits(flags);
}

IndexStore::~IndexStore() {
  for (DirIndex* dir : open_) close(dir->Fd);
  for (int spare : spares_)
    if (spare >= 0) close(spare);
}

IndexStore::IndexStore() {
  struct rlimit limit;
  // With the limit unknown, 0 makes Keepable refuse every descriptor, so none stays open beyond
  // its leases.
  handleLimit_ = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

int IndexStore::OpenDir(const DriveRoot& root, const std::string& rel, int flags) {
  int fd = OpenBeneath(root, rel, flags);
  // One spare is given up per try, and only when descriptors ran out; any other error ends the
  // loop with its errno intact for the caller.
  for (int& spare : spares_) {
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) break;
    if (spare < 0) continue;
    close(spare);
    spare = -1;
    fd = OpenBeneath(root, rel, flags);
  }
  return fd;
}

bool IndexStore::Refill() {
  bool held = true;
  for (int& spare : spares_) {
    if (spare < 0) spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    held = held && spare >= 0;
  }
  return held;
}

HostError IndexStore::Lend(DirIndex& dir, DirLease& lease) {
  if (dir.Fd < 0) {
    if (dir.HostPathOf == nullptr) return HostError::Errno(ENOENT);
    int fd = OpenDir(*dir.HostPathOf, dir.HostPath, O_PATH | O_DIRECTORY);
    if (fd < 0) return HostError::Last();
    // The path may lead elsewhere now (a directory renamed away, a link in
    // its place): only the directory the index describes will do.
    struct stat st;
    HostError error = fstat(fd, &st) != 0 ? HostError::Last()
                      : FileId::Of(st) != dir.Id ? HostError::Errno(ENOENT) : HostError();
    if (error) {
      close(fd);
      return error;
    }
    dir.Fd = fd;
    open_.push_back(&dir);
  }
  // Counted before Trim runs, which could otherwise close the very descriptor being lent.
  ++dir.Leases;
  Trim();
  lease = DirLease(*this, dir);
  return HostError();
}

void IndexStore::GiveBack(DirIndex& dir) {
  --dir.Leases;
  Trim();
}

bool IndexStore::Keepable(int fd) const {
  // Leaves the top SpareHandles numbers below the limit free. The host hands out the lowest free
  // number, so a high one means that few are left.
  return handleLimit_ == RLIM_INFINITY || static_cast<rlim_t>(fd) + SpareHandles < handleLimit_;
}

// Idle descriptors go in the order they were opened; leased ones stay, even beyond `keep_`. With
// `keep_` 2 and A, B, C, D open, A leased, `over` is 2: B and C are closed, and D stays if
// Keepable allows it.
void IndexStore::Trim() {
  size_t over = open_.size() > keep_ ? open_.size() - keep_ : 0;
  for (size_t i = 0; i < open_.size();) {
    DirIndex* dir = open_[i];
    if (dir->Leases != 0 || (over == 0 && Keepable(dir->Fd))) {
      ++i;
      continue;
    }
    if (over != 0) --over;
    close(dir->Fd);
    dir->Fd = -1;
    // `i` stays put, since the next directory has moved into this slot.
    open_.erase(open_.begin() + static_cast<long>(i));
  }
  Refill();
}

void IndexStore::DropKept() {
  size_t keep = keep_;
  // With nothing to keep, `over` is the whole count, so Trim closes every descriptor that is not
  // leased.
  keep_ = 0;
  Trim();
  keep_ = keep;
}

DirLease& DirLease::operator=(DirLease&& other) noexcept {
  if (this != &other) {
    Drop();
    store_ = other.store_;
    dir_ = other.dir_;
    // The lease passes over uncounted: were `other` still to name the directory, it would be given
    // back twice.
    other.dir_ = nullptr;
  }
  return *this;
}

int DirLease::Fd() const { return dir_ == nullptr ? -1 : dir_->Fd; }

FileId DirLease::Id() const { return dir_ != nullptr ? dir_->Id : FileId(); }

void DirLease::Drop() {
  if (dir_ != nullptr) store_->GiveBack(*dir_);
  dir_ = nullptr;
}

void IndexStore::SearchEnded(DirIndex& dir) {
  // The births go with the last search; a call with no search open changes nothing, so the count
  // cannot wrap below zero.
  if (dir.Searches != 0 && --dir.Searches == 0) dir.Births.clear();
}
