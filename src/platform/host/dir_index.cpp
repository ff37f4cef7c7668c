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

// A host spelling compared with another one of the same DOS name: the
// first place where they differ decides, and upper case sorts first.
bool HostSpellingBefore(const IndexEntry& a, const IndexEntry& b) {
  return std::memcmp(a.Name.Bytes, b.Name.Bytes, 11) < 0;
}

// Name order, and among the spellings of one name host byte order, so that
// the spelling that wins comes first.
struct LoadOrder {
  bool operator()(const IndexEntry& a, const IndexEntry& b) const {
    int c = ComparePacked(a.Name.Bytes, b.Name.Bytes);
    return c != 0 ? c < 0 : HostSpellingBefore(a, b);
  }
};

void* MapPages(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

constexpr size_t ChunkPages = 16;

}  // namespace

size_t NameKeyHash::operator()(const NameKey& key) const {
  uint64_t x;
  uint32_t y;
  std::memcpy(&x, key.Chars, 8);
  std::memcpy(&y, key.Chars + 8, 4);
  x = (x ^ (static_cast<uint64_t>(y) << 29)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(x ^ (x >> 31));
}

// ---------------------------------------------------------------- names

PackedName::PackedName(const NameKey& name) {
  size_t i = 0;
  for (; i < NameKey::Max && name.Chars[i] != '\0' && name.Chars[i] != '.'; ++i)
    if (i < 8) Bytes[i] = static_cast<unsigned char>(name.Chars[i]);
  if (i == NameKey::Max || name.Chars[i] != '.') return;
  if (i < 8) Bytes[i] = '.';
  for (size_t e = 0; e < 3 && i + 1 + e < NameKey::Max && name.Chars[i + 1 + e] != '\0'; ++e)
    Bytes[8 + e] = static_cast<unsigned char>(name.Chars[i + 1 + e]);
}

NameKey PackedName::Unpacked() const {
  NameKey name;
  size_t n = 0;
  for (; n < 8 && Bytes[n] != '\0' && Bytes[n] != '.'; ++n) name.Chars[n] = static_cast<char>(Bytes[n]);
  if (Bytes[8] != '\0') {
    name.Chars[n++] = '.';
    for (size_t e = 0; e < 3 && Bytes[8 + e] != '\0'; ++e) name.Chars[n++] = static_cast<char>(Bytes[8 + e]);
  }
  return name;
}

IndexEntry IndexEntry::Of(const NameKey& name, uint16_t lower, uint8_t flags) {
  // The host's spelling goes into the packed name: the DOS name with its
  // letters at the marked text positions in lower case.
  NameKey spelt = name;
  for (size_t i = 0; i < NameKey::Max; ++i)
    if ((lower >> i) & 1) spelt.Chars[i] = LowerCase(spelt.Chars[i]);
  IndexEntry entry;
  entry.Name = PackedName(spelt);
  entry.Flags = flags;
  return entry;
}

NameKey IndexEntry::DosName() const {
  NameKey name = Name.Unpacked();
  for (char& c : name.Chars) c = UpperCase(c);
  return name;
}

void IndexEntry::HostSpelling(char (&out)[NameKey::Max + 1]) const {
  NameKey name = Name.Unpacked();
  std::memcpy(out, name.Chars, NameKey::Max);
  out[NameKey::Max] = '\0';
}

void IndexEntry::AppendHostName(std::string& out) const {
  char spelling[NameKey::Max + 1];
  HostSpelling(spelling);
  out += spelling;
}

std::string IndexEntry::HostName() const {
  std::string name;
  AppendHostName(name);
  return name;
}

// ---------------------------------------------------------------- pages

PagePool::~PagePool() {
  for (auto& [base, bytes] : mappings_) munmap(base, bytes);
}

IndexEntry* PagePool::Take() {
  if (!free_.empty()) {
    IndexEntry* page = free_.back();
    free_.pop_back();
    return page;
  }
  if (chunkLeft_ == 0) {
    void* chunk = MapPages(ChunkPages * PageBytes);
    if (chunk == nullptr) OutOfMemory();
    mappings_.emplace_back(chunk, ChunkPages * PageBytes);
    chunk_ = static_cast<unsigned char*>(chunk);
    chunkLeft_ = ChunkPages;
  }
  IndexEntry* page = reinterpret_cast<IndexEntry*>(chunk_);
  chunk_ += PageBytes;
  --chunkLeft_;
  return page;
}

void PagePool::Give(IndexEntry* page) { free_.push_back(page); }

void PagePool::Grow(Run& run, size_t entries) {
  size_t need = (entries + PerPage - 1) / PerPage;
  if (need <= run.Pages) return;
  size_t pages = std::max(ChunkPages, run.Pages * 2);
  while (pages < need) pages *= 2;
  // Growing the mapping moves pages, never copies them: a directory being
  // read is held once, not twice.
  void* p = run.Base == nullptr ? MapPages(pages * PageBytes)
                                : mremap(run.Base, run.Pages * PageBytes, pages * PageBytes, MREMAP_MAYMOVE);
  if (p == nullptr || p == MAP_FAILED) OutOfMemory();
  run.Base = static_cast<unsigned char*>(p);
  run.Pages = pages;
}

void PagePool::Spread(Run& run, size_t entries) {
  // Page p takes the entries from p * PerPage on; from the last page back,
  // each moves up by the bytes that the pages before it leave unused.
  size_t pages = (entries + PerPage - 1) / PerPage;
  for (size_t p = pages; p-- > 1;) {
    size_t first = p * PerPage;
    size_t count = std::min(PerPage, entries - first);
    std::memmove(run.Base + p * PageBytes, run.Base + first * sizeof(IndexEntry), count * sizeof(IndexEntry));
  }
}

void PagePool::Keep(Run& run, size_t entries) {
  if (run.Base == nullptr) return;
  size_t used = (entries + PerPage - 1) / PerPage;
  if (used < run.Pages) munmap(run.Base + used * PageBytes, (run.Pages - used) * PageBytes);
  // The kept pages are given back one by one as their blocks empty; the
  // mapping itself lives as long as the pool.
  if (used != 0) mappings_.emplace_back(run.Base, used * PageBytes);
  run = Run();
}

// ---------------------------------------------------------------- table

NameTable::~NameTable() { Clear(); }

void NameTable::Clear() {
  for (Block& block : blocks_) pool_->Give(block.Page);
  blocks_.clear();
  size_ = 0;
}

size_t NameTable::BlockFor(const PackedName& name) const {
  size_t count = blocks_.size();
  auto lastOf = [this](size_t b) { return blocks_[b].Items()[blocks_[b].Count - 1].Name.Bytes; };
  if (count == 0 || ComparePacked(lastOf(count - 1), name.Bytes) < 0) return count;
  if (finger_ < count && ComparePacked(lastOf(finger_), name.Bytes) >= 0 &&
      (finger_ == 0 || ComparePacked(lastOf(finger_ - 1), name.Bytes) < 0))
    return finger_;
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (ComparePacked(lastOf(mid), name.Bytes) < 0) lo = mid + 1;
    else hi = mid;
  }
  finger_ = lo;
  return lo;
}

size_t NameTable::ItemFor(size_t b, const PackedName& name) const {
  const Block& block = blocks_[b];
  const IndexEntry* items = block.Items();
  if (ComparePacked(items[block.Count - 1].Name.Bytes, name.Bytes) < 0) return block.Count;
  // The first item not before `name`: at the finger or the one after it?
  if (b == finger_) {
    for (size_t i = fingerItem_; i <= fingerItem_ + 1 && i < block.Count; ++i) {
      if (ComparePacked(items[i].Name.Bytes, name.Bytes) >= 0 &&
          (i == 0 || ComparePacked(items[i - 1].Name.Bytes, name.Bytes) < 0)) {
        fingerItem_ = i;
        return i;
      }
    }
  }
  size_t lo = 0, hi = block.Count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (ComparePacked(items[mid].Name.Bytes, name.Bytes) < 0) lo = mid + 1;
    else hi = mid;
  }
  finger_ = b;
  fingerItem_ = lo;
  return lo;
}

IndexEntry* NameTable::Find(const NameKey& name) {
  PackedName packed(name);
  size_t b = BlockFor(packed);
  if (b == blocks_.size()) return nullptr;
  Block& block = blocks_[b];
  size_t i = ItemFor(b, packed);
  if (i == block.Count || ComparePacked(block.Items()[i].Name.Bytes, packed.Bytes) != 0) return nullptr;
  return &block.Items()[i];
}

IndexEntry& NameTable::Insert(const IndexEntry& entry) {
  constexpr uint32_t Full = PagePool::PerPage;
  ++size_;
  if (blocks_.empty()) {
    blocks_.push_back({pool_->Take(), 0, 1});
    blocks_[0].Page[0] = entry;
    return blocks_[0].Page[0];
  }
  size_t b = BlockFor(entry.Name);
  if (b == blocks_.size()) --b;  // after every name: the end of the last block
  size_t i = ItemFor(b, entry.Name);

  if (blocks_[b].Count == Full) {
    // A full block. A name after every other gets a block of its own, one
    // before a whole block joins the block before it when that has room.
    // Elsewhere the block splits where the name goes: names that come in
    // order (a run filling a directory around names it already has) keep
    // filling the left part, and each part joins its neighbour when both
    // fit in one page, so that blocks stay full whatever the order.
    if (i == Full || (i == 0 && (b == 0 || blocks_[b - 1].Count == Full))) {
      size_t at = i == 0 ? b : b + 1;
      blocks_.insert(blocks_.begin() + static_cast<long>(at), Block{pool_->Take(), 0, 1});
      blocks_[at].Page[0] = entry;
      return blocks_[at].Page[0];
    }
    if (i == 0) {
      --b;
      i = blocks_[b].Count;
    } else {
      Block right{pool_->Take(), 0, Full - static_cast<uint32_t>(i)};
      std::memcpy(right.Page, blocks_[b].Items() + i, right.Count * sizeof(IndexEntry));
      blocks_[b].Count = static_cast<uint32_t>(i);
      blocks_.insert(blocks_.begin() + static_cast<long>(b) + 1, right);
      if (b + 2 < blocks_.size() && blocks_[b + 1].Count + blocks_[b + 2].Count <= Full) Join(b + 1);
      if (b > 0 && blocks_[b - 1].Count < Full) {
        // The left part fills up the block before it, and what is left of
        // it, if anything, takes the name.
        size_t room = Full - blocks_[b - 1].Count;
        if (room > i) {
          i += blocks_[b - 1].Count;
          Join(--b);
        } else {
          MoveFront(b, room);
          i -= room;
        }
      }
    }
  }
  Block& block = blocks_[b];
  // Room on the side that moves fewer entries, where there is room.
  if (block.First != 0 && (i < block.Count / 2 || block.First + block.Count == Full)) {
    std::memmove(block.Items() - 1, block.Items(), i * sizeof(IndexEntry));
    --block.First;
  } else {
    IndexEntry* items = block.Items();
    std::memmove(items + i + 1, items + i, (block.Count - i) * sizeof(IndexEntry));
  }
  ++block.Count;
  block.Items()[i] = entry;
  return block.Items()[i];
}

void NameTable::MoveFront(size_t b, size_t count) {
  Block& left = blocks_[b - 1];
  Block& block = blocks_[b];
  if (left.First + left.Count + count > PagePool::PerPage) {
    std::memmove(left.Page, left.Items(), left.Count * sizeof(IndexEntry));
    left.First = 0;
  }
  std::memcpy(left.Items() + left.Count, block.Items(), count * sizeof(IndexEntry));
  left.Count += static_cast<uint32_t>(count);
  block.First += static_cast<uint32_t>(count);
  block.Count -= static_cast<uint32_t>(count);
}

void NameTable::Join(size_t b) {
  Block& left = blocks_[b];
  const Block& right = blocks_[b + 1];
  if (left.First + left.Count + right.Count > PagePool::PerPage) {
    std::memmove(left.Page, left.Items(), left.Count * sizeof(IndexEntry));
    left.First = 0;
  }
  std::memcpy(left.Items() + left.Count, right.Items(), right.Count * sizeof(IndexEntry));
  left.Count += right.Count;
  pool_->Give(right.Page);
  blocks_.erase(blocks_.begin() + static_cast<long>(b) + 1);
}

void NameTable::Erase(const NameKey& name) {
  PackedName packed(name);
  size_t b = BlockFor(packed);
  if (b == blocks_.size()) return;
  Block& block = blocks_[b];
  size_t i = ItemFor(b, packed);
  IndexEntry* items = block.Items();
  if (i == block.Count || ComparePacked(items[i].Name.Bytes, packed.Bytes) != 0) return;
  if (i < block.Count / 2) {
    std::memmove(items + 1, items, i * sizeof(IndexEntry));
    ++block.First;
  } else {
    std::memmove(items + i, items + i + 1, (block.Count - i - 1) * sizeof(IndexEntry));
  }
  --block.Count;
  --size_;
  if (block.Count == 0) {
    pool_->Give(block.Page);
    blocks_.erase(blocks_.begin() + static_cast<long>(b));
  }
}

std::string NameTable::CheckInvariants() const {
  size_t total = 0;
  const IndexEntry* last = nullptr;
  for (size_t b = 0; b < blocks_.size(); ++b) {
    const Block& block = blocks_[b];
    std::string where = "block " + std::to_string(b);
    if (block.Count == 0) return where + " is empty";
    if (block.First + block.Count > PagePool::PerPage) return where + " runs past its page";
    for (uint32_t i = 0; i < block.Count; ++i) {
      const IndexEntry& entry = block.Items()[i];
      if (last != nullptr && ComparePacked(last->Name.Bytes, entry.Name.Bytes) >= 0)
        return where + ", entry " + std::to_string(i) + ": not after the name before it";
      last = &entry;
    }
    total += block.Count;
  }
  if (total != size_) return "size " + std::to_string(size_) + ", entries " + std::to_string(total);
  return std::string();
}

NameTable::Cursor NameTable::FromPacked(const PackedName& name) const {
  size_t b = BlockFor(name);
  if (b == blocks_.size()) return Cursor{b, 0};
  return Cursor{b, ItemFor(b, name)};
}

NameTable::Cursor NameTable::After(const NameKey& name) const {
  if (name.Empty()) return Cursor();
  PackedName packed(name);
  Cursor cursor = FromPacked(packed);
  const IndexEntry* at = At(cursor);
  if (at != nullptr && ComparePacked(at->Name.Bytes, packed.Bytes) == 0) Advance(cursor);
  return cursor;
}

NameTable::Cursor NameTable::From(const NameKey& name) const { return FromPacked(PackedName(name)); }

const IndexEntry* NameTable::At(const Cursor& cursor) const {
  if (cursor.Block >= blocks_.size()) return nullptr;
  return &blocks_[cursor.Block].Items()[cursor.Item];
}

void NameTable::Advance(Cursor& cursor) const {
  if (cursor.Block >= blocks_.size()) return;
  if (++cursor.Item >= blocks_[cursor.Block].Count) {
    ++cursor.Block;
    cursor.Item = 0;
  }
}

void NameTable::Adopt(unsigned char* pages, size_t count) {
  for (size_t done = 0, page = 0; done < count; done += PagePool::PerPage, ++page) {
    size_t n = std::min(PagePool::PerPage, count - done);
    blocks_.push_back({reinterpret_cast<IndexEntry*>(pages + page * PagePool::PageBytes), 0, static_cast<uint32_t>(n)});
  }
  size_ = count;
}

// ---------------------------------------------------------------- directories

const std::string* DirIndex::LinkTarget(const NameKey& name) const {
  auto found = Links.find(name);
  return found == Links.end() ? nullptr : &found->second;
}

DirIndex* DirIndex::Child(const NameKey& name) const {
  auto found = Children.find(name);
  return found == Children.end() ? nullptr : found->second;
}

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
  std::string full = "/proc/self/fd/" + std::to_string(dirFd) + "/" + hostName;
  char* real = realpath(full.c_str(), nullptr);
  if (real == nullptr) return false;
  linkTarget = real;
  free(real);
  if (S_ISDIR(st.st_mode)) entry.Mark(IndexEntry::Dir);
  entry.Mark(IndexEntry::Link);
  return true;
}

int IndexStore::Fill(int fd, DirIndex& dir) {
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    int error = errno;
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
      dir.Unseen.insert(d->d_name);
      continue;
    }
    if (entry.IsLink()) links.emplace(d->d_name, target);
    pool_.Grow(run, count + 1);
    run.Flat()[count++] = entry;
  }
  closedir(stream);
  if (error != 0) {
    pool_.Keep(run, 0);
    return error;
  }

  // Where several host names fold to one DOS name, the one spelt exactly in
  // upper case wins, else the first in byte order: with the spellings of a
  // name in host byte order, that is the first of them.
  IndexEntry* flat = run.Flat();
  std::sort(flat, flat + count, LoadOrder());
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (kept != 0 && ComparePacked(flat[kept - 1].Name.Bytes, flat[i].Name.Bytes) == 0) continue;
    flat[kept++] = flat[i];
  }
  for (size_t i = 0; i < kept; ++i) {
    if (!flat[i].IsLink()) continue;
    auto found = links.find(flat[i].HostName());
    if (found != links.end()) dir.Links[flat[i].DosName()] = std::move(found->second);
  }
  PagePool::Spread(run, kept);
  unsigned char* base = run.Base;
  pool_.Keep(run, kept);
  dir.Names.Adopt(base, kept);
  return 0;
}

int IndexStore::Load(const DriveRoot& root, const std::string& rel, DirIndex*& out) {
  int fd = OpenDir(root, rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  int error = Index(fd, out);
  Refill();
  return error;
}

int IndexStore::Index(int fd, DirIndex*& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  auto key = std::make_pair(st.st_dev, st.st_ino);
  auto found = byId_.find(key);
  if (found != byId_.end()) {
    close(fd);
    out = found->second.get();
    return 0;
  }
  auto dir = std::make_unique<DirIndex>(pool_);
  dir->Dev = st.st_dev;
  dir->Ino = st.st_ino;
  int error = Fill(fd, *dir);
  if (error != 0) return error;
  out = dir.get();
  byId_.emplace(key, std::move(dir));
  return 0;
}

void IndexStore::Born(DirIndex& dir, const NameKey& name) {
  ++serial_;
  if (dir.Searches != 0) dir.Births[name] = serial_;
}

IndexEntry& IndexStore::AddOwn(DirIndex& dir, const NameKey& dosName, bool isDir) {
  Remove(dir, dosName);
  Born(dir, dosName);
  return dir.Names.Insert(IndexEntry::Of(dosName, 0, static_cast<uint8_t>(IndexEntry::Own | (isDir ? IndexEntry::Dir : 0))));
}

void IndexStore::Remove(DirIndex& dir, const NameKey& dosName) {
  Changed(dir);
  dir.Names.Erase(dosName);
  if (!dir.Children.empty()) dir.Children.erase(dosName);
  if (!dir.Links.empty()) dir.Links.erase(dosName);
  if (!dir.Births.empty()) dir.Births.erase(dosName);
}

void IndexStore::PlacedFile(DirIndex& dir, const NameKey& dosName) {
  IndexEntry* entry = dir.Find(dosName);
  if (entry == nullptr) {
    AddOwn(dir, dosName, false);
    return;
  }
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
  handleLimit_ = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

int IndexStore::OpenDir(const DriveRoot& root, const std::string& rel, int flags) {
  int fd = OpenBeneath(root, rel, flags);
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

int IndexStore::Lend(DirIndex& dir, DirLease& lease) {
  if (dir.Fd < 0) {
    if (dir.HostPathOf == nullptr) return ENOENT;
    int fd = OpenDir(*dir.HostPathOf, dir.HostPath, O_PATH | O_DIRECTORY);
    if (fd < 0) return errno;
    // The path may lead elsewhere now (a directory renamed away, a link in
    // its place): only the directory the index describes will do.
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : st.st_dev != dir.Dev || st.st_ino != dir.Ino ? ENOENT : 0;
    if (error != 0) {
      close(fd);
      return error;
    }
    dir.Fd = fd;
    open_.push_back(&dir);
  }
  ++dir.Leases;
  Trim();
  lease = DirLease(*this, dir);
  return 0;
}

void IndexStore::GiveBack(DirIndex& dir) {
  --dir.Leases;
  Trim();
}

bool IndexStore::Keepable(int fd) const {
  return handleLimit_ == RLIM_INFINITY || static_cast<rlim_t>(fd) + SpareHandles < handleLimit_;
}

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
    open_.erase(open_.begin() + static_cast<long>(i));
  }
  Refill();
}

void IndexStore::DropKept() {
  size_t keep = keep_;
  keep_ = 0;
  Trim();
  keep_ = keep;
}

DirLease& DirLease::operator=(DirLease&& other) noexcept {
  if (this != &other) {
    Drop();
    store_ = other.store_;
    dir_ = other.dir_;
    other.dir_ = nullptr;
  }
  return *this;
}

int DirLease::Fd() const { return dir_ == nullptr ? -1 : dir_->Fd; }

void DirLease::Drop() {
  if (dir_ != nullptr) store_->GiveBack(*dir_);
  dir_ = nullptr;
}

void IndexStore::SearchEnded(DirIndex& dir) {
  if (dir.Searches != 0 && --dir.Searches == 0) dir.Births.clear();
}
