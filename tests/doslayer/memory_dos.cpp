/*
 * Plays int 21h in memory, so that the DOS layer can be tested on the host. The seam at the end
 * reaches it through Current, which must point at a live object before the layer calls DOS. Call
 * logs and counts a request, lets a planned fault answer it, or else passes it to Dispatch, which
 * works on one tree of shared nodes a drive. Resolve takes a path apart, DirOf and Lookup find its
 * nodes, and names are compared in the 11-character form of Fold. Near pointers travel as numbers
 * that OffsetOf gives out and Near turns back.
 */
#include "memory_dos.h"

#include "platform/dos/heap.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace memdos {

MemoryDos* Current = nullptr;

namespace {

// Near takes this segment, like 0, to mean a number from OffsetOf. ProgramSegment at the end must
// return the same value.
constexpr uint16_t ProgramSeg = 0x1000;
constexpr uint16_t ListSeg = 0x0060;    // DOS's list of lists
constexpr uint16_t DeviceSeg = 0x0070;  // the chain of device headers after NUL
constexpr uint16_t FirstHandle = 5;

bool Forbidden(char c) {
  return static_cast<uint8_t>(c) < 32 || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// One part (name or extension) folded into `width` places: cut, upper case,
// blanks after it allowed, none before or inside.
bool FoldPart(const std::string& part, size_t width, bool pattern, std::string& out) {
  std::string folded;
  bool blanks = false;
  for (char c : part) {
    if (c == ' ') {
      blanks = true;
      continue;
    }
    if (blanks) return false;
    // A star fills the rest with question marks and ends the part, so what follows it is ignored:
    // "A*B" in 8 places gives A and seven question marks.
    if (pattern && c == '*') {
      while (folded.size() < width) folded += '?';
      break;
    }
    if (!(pattern && c == '?') && Forbidden(c)) return false;
    folded += Upper(c);
  }
  folded.resize(std::min(folded.size(), width));
  while (folded.size() < width) folded += ' ';
  out += folded;
  return true;
}

// Gives the 11 places of a directory entry, 8 for the base and 3 for the extension, or an empty
// string when the name cannot be one; callers test for that. "a.txt" gives A, seven blanks and
// TXT. A second dot, an empty base or a leading blank is refused.
std::string Fold(const std::string& name, bool pattern) {
  if (name == "." || name == "..") return "";
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext.find('.') != std::string::npos || base.empty() || base[0] == ' ') return "";
  std::string entry;
  if (!FoldPart(base, 8, pattern, entry) || !FoldPart(ext, 3, pattern, entry)) return "";
  return entry;
}

// Both strings need all 11 characters, as Fold makes them. A question mark also meets a blank, so
// "*.*" finds names without an extension.
bool Matches(const std::string& entry, const std::string& pattern) {
  for (size_t i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != entry[i]) return false;
  return true;
}

// Whether a search for attributes `wanted` meets an entry with `attr`.
bool Meets(uint8_t attr, uint8_t wanted) {
  // A search for exactly 08h finds labels alone. For other entries, hidden 02h, system 04h and
  // directory 10h must each be asked for: attribute 12h with 10h wanted leaves 02h, so it is
  // missed. Read-only and archive lie outside the mask 16h and keep nothing out.
  if (wanted == 0x08) return (attr & 0x08) != 0;
  if (attr & 0x08) return (wanted & 0x08) != 0;
  return (attr & ~wanted & 0x16) == 0;
}

// Keeps empty pieces, so there is at least one part: an empty text gives one empty part. Resolve
// relies on this when it takes the last.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\\', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The first goes into the list of lists, the others into the chain after it. TrueName pads them to
// 8 characters, so none may be longer.
const char* const Devices[] = {"NUL", "CON", "AUX", "PRN", "CLOCK$", "COM1", "LPT1"};

}  // namespace

std::string EntryOf(const std::string& name) { return Fold(name, false); }

// The entry needs at least 8 characters, or substr(8, 3) throws; this is why Fill does not pass
// the dot names here.
std::string Shown(const std::string& entry) {
  std::string base = entry.substr(0, 8), ext = entry.substr(8, 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

// A path taken apart: its drive, the directories from the root (entry
// forms), and its last part as given.
struct MemoryDos::Place {
  char Drive = 0;
  std::vector<std::string> Dirs;
  std::string Last;
};

// The state of one find-first and its find-nexts. The transfer area holds only its number, so
// searches can interleave, and the shared Dir keeps the directory's node alive.
struct MemoryDos::Search {
  std::shared_ptr<Node> Dir;
  std::string Pattern;
  uint8_t Attr;
  int Next;  // -2 and -1: "." and ".." of a directory that is not a root
};

MemoryDos::MemoryDos() {
  AddDrive('C');
  AddDrive('D');
  // The empty slots 0 to 4 make a handle equal its index: the first push_back in NewHandle lands
  // on 5.
  handles_.resize(FirstHandle);
  // The list of lists, with the NUL device's header at 22h, then the chain.
  std::vector<uint8_t>& list = far_[ListSeg];
  list.assign(0x22 + 18, 0);
  std::vector<uint8_t>& chain = far_[DeviceSeg];
  chain.assign(18 * 8, 0);
  auto header = [](std::vector<uint8_t>& at, size_t offset, uint16_t nextOffset, uint16_t nextSeg, uint16_t attr,
                   const char* name) {
    uint16_t words[] = {nextOffset, nextSeg, attr};
    for (size_t i = 0; i < 3; ++i) {
      at[offset + 2 * i] = static_cast<uint8_t>(words[i]);
      at[offset + 2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    for (size_t i = 0; i < 8; ++i) at[offset + 10 + i] = static_cast<uint8_t>(i < std::strlen(name) ? name[i] : ' ');
  };
  header(list, 0x22, 0, DeviceSeg, 0x8004, Devices[0]);
  size_t count = sizeof Devices / sizeof Devices[0];
  // Device d sits at 18 * (d - 1) and points to 18 * d. LPT1, the last, sits at 90 and points to
  // 108, where the block device goes.
  for (size_t d = 1; d < count; ++d)
    header(chain, 18 * (d - 1), static_cast<uint16_t>(18 * d), DeviceSeg, 0x8000, Devices[d]);
  // A block device, which names no file, ends the chain.
  header(chain, 18 * (count - 1), 0xFFFF, 0xFFFF, 0x0000, "\x01");
  // The PSP's command tail and its environment: no strings, then the path.
  std::vector<uint8_t>& psp = far_[ProgramSeg];
  psp.assign(0x100, 0);
  psp[0x2C] = 0x00;
  psp[0x2D] = 0x0F;
  std::vector<uint8_t>& env = far_[0x0F00];
  const char path[] = "C:\\TARVEX.COM";
  // Byte 0 ends the empty list of strings, the word 1 at offset 1 says that one string follows,
  // and the path starts at 3.
  env.assign(3 + sizeof path, 0);
  env[1] = 1;
  std::memcpy(env.data() + 3, path, sizeof path);
}

// Current may already point at a newer object, which must stay in place.
MemoryDos::~MemoryDos() {
  if (Current == this) Current = nullptr;
}

void MemoryDos::AddDrive(char letter) {
  auto root = std::make_shared<Node>();
  root->Attr = 0x10;
  drives_[letter] = root;
  currentDirs_[letter] = "";
}

// Works on the text alone; whether the directories exist is for DirOf to find out. The place must
// come in empty, since Dirs is appended to, and may be half filled on false. The last part is not
// checked as a name here, so callers that create one must use EntryOf.
bool MemoryDos::Resolve(const std::string& path, Place& place, bool wildcards) const {
  std::string rest = path;
  place.Drive = currentDrive_;
  if (rest.size() >= 2 && rest[1] == ':') {
    place.Drive = Upper(rest[0]);
    rest = rest.substr(2);
  }
  if (drives_.count(place.Drive) == 0) return false;
  std::vector<std::string> parts;
  // Without a leading backslash the path starts at the drive's own current directory: with W
  // current on C, "C:A.TXT" gives Dirs W and Last A.TXT.
  if (rest.empty() || rest[0] != '\\') {
    const std::string& current = currentDirs_.at(place.Drive);
    if (!current.empty())
      for (const std::string& dir : Split(current)) place.Dirs.push_back(EntryOf(dir));
    parts = Split(rest);
  } else {
    parts = Split(rest.substr(1));
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (place.Dirs.empty()) return false;
      place.Dirs.pop_back();
      continue;
    }
    std::string entry = EntryOf(part);
    if (entry.empty()) return false;
    place.Dirs.push_back(entry);
  }
  place.Last = parts.back();
  // A last dot or double dot names a directory, so it is worked into Dirs, and the empty Last
  // makes Lookup return that directory.
  if (place.Last == "." || place.Last == "..") {
    if (place.Last == ".." && place.Dirs.empty()) return false;
    if (place.Last == "..") place.Dirs.pop_back();
    place.Last.clear();
  }
  if (!wildcards && place.Last.find_first_of("*?") != std::string::npos) return false;
  return true;
}

// Gives the directory that holds the last part, or null if the way there is bad or missing. The
// last part need not exist, which lets callers tell a missing path (error 3) from a missing file
// (error 2).
std::shared_ptr<Node> MemoryDos::DirOf(const std::string& path) const {
  Place place;
  if (!Resolve(path, place, true)) return nullptr;
  std::shared_ptr<Node> dir = drives_.at(place.Drive);
  for (const std::string& entry : place.Dirs) {
    std::shared_ptr<Node> next;
    for (const auto& slot : dir->Slots)
      if (slot && slot->IsDir() && slot->Entry == entry) next = slot;
    if (!next) return nullptr;
    dir = next;
  }
  return dir;
}

std::shared_ptr<Node> MemoryDos::Lookup(const std::string& path) const {
  Place place;
  std::shared_ptr<Node> dir = DirOf(path);
  if (!dir || !Resolve(path, place, false)) return nullptr;
  if (place.Last.empty()) return dir;
  std::string entry = EntryOf(place.Last);
  for (const auto& slot : dir->Slots)
    if (slot && slot->Entry == entry) return slot;
  return nullptr;
}

namespace {
// The first empty slot is used again before a new one is added, so a deleted entry's place in the
// listing goes to the next new file. The slot counts as free until the caller assigns it.
std::shared_ptr<Node>& FreeSlot(Node& dir) {
  for (auto& slot : dir.Slots)
    if (!slot) return slot;
  dir.Slots.emplace_back();
  return dir.Slots.back();
}

std::string LastOf(const std::string& path) {
  size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
}  // namespace

// Does not look for an entry of the same name; call 39h checks that before it comes here. Like the
// other helpers for tests it goes round Call, so it is not logged, counted or failed by a plan.
void MemoryDos::MakeDir(const std::string& path) {
  std::shared_ptr<Node> dir = DirOf(path);
  if (!dir) throw std::runtime_error("no directory for " + path);
  auto node = std::make_shared<Node>();
  node->Entry = EntryOf(LastOf(path));
  node->Attr = 0x10;
  FreeSlot(*dir) = node;
}

void MemoryDos::File(const std::string& path, const std::string& content, uint8_t attr) {
  std::shared_ptr<Node> dir = DirOf(path);
  if (!dir) throw std::runtime_error("no directory for " + path);
  if (std::shared_ptr<Node> old = Lookup(path)) {
    old->Data = content;
    old->Attr = attr;
    return;
  }
  auto node = std::make_shared<Node>();
  node->Entry = EntryOf(LastOf(path));
  node->Attr = attr;
  node->Data = content;
  // The high word is the packed date: (2025 - 1980) * 512 is 5A00h, month 1 adds 20h and day 1
  // adds 1. The low word is the time.
  node->Stamp = 0x5A210000;  // 2025-01-01 00:00
  FreeSlot(*dir) = node;
}

// The slot is emptied, not erased, so the positions kept by running searches stay right. A handle
// open on the node still holds it.
void MemoryDos::Remove(const std::string& path) {
  std::shared_ptr<Node> dir = DirOf(path), node = Lookup(path);
  for (auto& slot : dir->Slots)
    if (slot == node) slot.reset();
}

bool MemoryDos::Exists(const std::string& path) const { return Lookup(path) != nullptr; }

std::string MemoryDos::Read(const std::string& path) const {
  std::shared_ptr<Node> node = Lookup(path);
  if (!node) throw std::runtime_error("no file " + path);
  return node->Data;
}

uint8_t MemoryDos::Attributes(const std::string& path) const {
  std::shared_ptr<Node> node = Lookup(path);
  if (!node) throw std::runtime_error("no file " + path);
  return node->Attr;
}

std::vector<std::string> MemoryDos::List(const std::string& dir) const {
  std::vector<std::string> names;
  std::shared_ptr<Node> node = Lookup(dir);
  if (!node) throw std::runtime_error("no directory " + dir);
  for (const auto& slot : node->Slots)
    if (slot) names.push_back(Shown(slot->Entry));
  return names;
}

// Rules are separated by commas, the function in hex and the answer in decimal: "3Ch#2=5" fails
// the second call of AH 3Ch with 5, and "4300h=2" every call with AX 4300h. Counting starts again
// from here. An empty result means the plan was read; after a bad rule, those before it stay in
// force.
std::string MemoryDos::SetFaults(const std::string& plan) {
  rules_.clear();
  std::fill(std::begin(planCalls_), std::end(planCalls_), 0u);
  planCallsAx_.clear();
  size_t start = 0;
  while (start < plan.size()) {
    size_t end = plan.find(',', start);
    std::string rule = plan.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t h = rule.find('h'), equals = rule.find('=');
    if (h == std::string::npos || equals == std::string::npos || (h != 2 && h != 4)) return "bad rule " + rule;
    Rule parsed{static_cast<uint16_t>(std::stoul(rule.substr(0, h), nullptr, 16)), h == 4, 0,
                static_cast<uint16_t>(std::stoul(rule.substr(equals + 1)))};
    if (rule[h + 1] == '#') parsed.Call = static_cast<uint32_t>(std::stoul(rule.substr(h + 2, equals - h - 2)));
    else if (h + 1 != equals) return "bad rule " + rule;
    rules_.push_back(parsed);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

uint32_t MemoryDos::TotalCalls() const {
  uint32_t total = 0;
  for (uint32_t count : calls_) total += count;
  return total;
}

// Each new pointer gets the next number, and the same pointer gets the same number again. These
// are names, not addresses: offset + 1 is another object, not the next byte. Entries are never
// dropped, so 65,535 pointers fit.
uint16_t MemoryDos::OffsetOf(const void* p) {
  auto found = offsets_.find(p);
  if (found != offsets_.end()) return found->second;
  if (pointers_.empty()) pointers_.push_back(nullptr);  // offset 0 names nothing
  if (pointers_.size() == 0x10000) throw std::runtime_error("the near segment is full");
  uint16_t offset = static_cast<uint16_t>(pointers_.size());
  pointers_.push_back(static_cast<char*>(const_cast<void*>(p)));
  offsets_[p] = offset;
  return offset;
}

// Under segment 0 or ProgramSeg the offset is a number from OffsetOf; elsewhere it is a byte
// distance into a far_ block. Only the first byte is checked, so callers must know that their
// length fits. The PSP's own bytes are reached through Peek.
char* MemoryDos::Near(uint16_t segment, uint16_t offset) {
  if (segment == 0 || segment == ProgramSeg) {
    if (offset == 0 || offset >= pointers_.size()) throw std::runtime_error("a near offset no object has");
    return pointers_[offset];
  }
  auto block = far_.find(segment);
  if (block == far_.end() || offset >= block->second.size()) throw std::runtime_error("far memory DOS never gave");
  return reinterpret_cast<char*>(block->second.data() + offset);
}

std::string MemoryDos::NameAt(uint16_t segment, uint16_t offset) {
  const char* text = Near(segment, offset);
  size_t length = strnlen(text, 128);
  if (length == 128) throw std::runtime_error("a name of more than 127 bytes reached DOS");
  return std::string(text, length);
}

uint8_t MemoryDos::Peek(uint16_t segment, uint16_t offset) const {
  auto block = far_.find(segment);
  if (block == far_.end() || offset >= block->second.size()) throw std::runtime_error("a peek where DOS has nothing");
  return block->second[offset];
}

// The limit 2000h keeps writes off the tables the constructor lays out, which all lie in lower
// segments.
void MemoryDos::Poke(uint16_t segment, uint16_t offset, uint8_t value) {
  auto block = far_.find(segment);
  if (block == far_.end() || segment < 0x2000 || offset >= block->second.size())
    throw std::runtime_error("a poke outside the memory blocks DOS gave");
  block->second[offset] = value;
}

// A block's address has its segment in the high word and offset 0. The upper bound must come
// before the cast, which would cut 120000000h down to segment 2000h.
bool MemoryDos::IsBlock(uintptr_t p) const {
  if (p < 0x10000 || p > 0xFFFF0000u || (p & 0xFFFF) != 0) return false;
  return far_.count(static_cast<uint16_t>(p >> 16)) != 0;
}

uint16_t MemoryDos::NewHandle(std::shared_ptr<Node> node) {
  for (uint16_t h = FirstHandle; h < handles_.size(); ++h)
    if (!handles_[h].File) {
      handles_[h] = {node, 0};
      return h;
    }
  handles_.push_back({node, 0});
  return static_cast<uint16_t>(handles_.size() - 1);
}

// A planned fault replaces the real work, so the tree stays as it was, but the call is still
// logged and counted. The first rule that fits decides. On failure AX holds the error and carry,
// bit 0 of Flags, is set; on success carry is cleared and AX is what Dispatch left.
DosError MemoryDos::Call(DosRegs& r) {
  Log.push_back(r.AX);
  uint8_t ah = static_cast<uint8_t>(r.AX >> 8);
  ++calls_[ah];
  uint32_t call = ++planCalls_[ah];
  uint32_t callAx = ++planCallsAx_[r.AX];
  for (const Rule& rule : rules_) {
    bool same = rule.FullAx ? rule.Function == r.AX : rule.Function == ah;
    uint32_t count = rule.FullAx ? callAx : call;
    if (same && (rule.Call == 0 || rule.Call == count)) {
      r.AX = rule.Value;
      r.Flags |= 1;
      return static_cast<DosError>(rule.Value);
    }
  }
  int err = Dispatch(r);
  if (err != 0) {
    r.AX = static_cast<uint16_t>(err);
    r.Flags |= 1;
  } else {
    r.Flags &= static_cast<uint16_t>(~1u);
  }
  return static_cast<DosError>(err);
}

// Serves 3Ch, which empties an existing file, and 5Bh, which answers 80 for one. Emptying keeps
// the node, so other handles open on it see the change.
int MemoryDos::Create(DosRegs& r, bool onlyNew) {
  std::string path = NameAt(r.DS, r.DX);
  Place place;
  std::shared_ptr<Node> dir = DirOf(path);
  if (!dir || !Resolve(path, place, false)) return 3;
  std::string entry = EntryOf(place.Last);
  if (entry.empty()) return 3;
  std::shared_ptr<Node> node = Lookup(path);
  if (node) {
    if (onlyNew) return 80;
    if (node->Attr & 0x19) return 5;
    node->Data.clear();
  } else {
    node = std::make_shared<Node>();
    node->Entry = entry;
    FreeSlot(*dir) = node;
  }
  // CX can ask only for read-only, hidden and system, and archive is added: CX 1 gives 21h. The
  // new handle can still write a read-only file, since call 40h does not look at attributes.
  node->Attr = static_cast<uint8_t>((r.CX & 0x07) | 0x20);
  r.AX = NewHandle(node);
  return 0;
}

int MemoryDos::Open(DosRegs& r) {
  std::string path = NameAt(r.DS, r.DX);
  if (!DirOf(path)) return 3;
  std::shared_ptr<Node> node = Lookup(path);
  if (!node) return 2;
  // Access mode 0 is reading, so a read-only file opens with 0 and gives 5 with 1 or 2.
  if (node->IsDir() || ((r.AX & 3) != 0 && (node->Attr & 0x01))) return 5;
  r.AX = NewHandle(node);
  return 0;
}

// Bytes 0 to 3 of the transfer area hold the search number and must stay untouched here. The 13
// places at 30 take 8 characters, a dot, 3 more and the NUL that the memset leaves.
void MemoryDos::Fill(uint8_t* dta, const Node& node, const std::string& entry) {
  dta[21] = node.Attr;
  std::memcpy(dta + 22, &node.Stamp, 4);
  uint32_t size = static_cast<uint32_t>(node.Data.size());
  std::memcpy(dta + 26, &size, 4);
  std::string name = entry == "." || entry == ".." ? entry : Shown(entry);
  std::memset(dta + 30, 0, 13);
  std::memcpy(dta + 30, name.data(), name.size());
}

int MemoryDos::FindNext(uint8_t* dta) {
  uint32_t id;
  std::memcpy(&id, dta, 4);
  if (id == 0 || id > searches_.size()) return 18;
  Search& search = *searches_[id - 1];
  // The cast is needed: against an unsigned size, -2 would become a huge number and the loop would
  // end at once.
  for (; search.Next < static_cast<int>(search.Dir->Slots.size()); ++search.Next) {
    if (search.Next < 0) {
      std::string dots = search.Next == -2 ? "." : "..";
      std::string entry = dots + std::string(11 - dots.size(), ' ');
      if (Meets(0x10, search.Attr) && Matches(entry, search.Pattern)) {
        ++search.Next;
        Fill(dta, *search.Dir, dots);
        return 0;
      }
      continue;
    }
    const std::shared_ptr<Node>& slot = search.Dir->Slots[static_cast<size_t>(search.Next)];
    if (slot && Meets(slot->Attr, search.Attr) && Matches(slot->Entry, search.Pattern)) {
      // The return skips the loop's own step, so without this the next call would find the same
      // entry again.
      ++search.Next;
      Fill(dta, *slot, slot->Entry);
      return 0;
    }
  }
  return 18;
}

// Answers from the path's text, so neither the directories nor the file need exist. Directories
// are cut to 8.3 by EntryOf, while the last part is only put in upper case and keeps its wildcards
// and length.
int MemoryDos::TrueName(DosRegs& r) {
  std::string path = NameAt(r.DS, r.SI);
  Place place;
  if (!Resolve(path, place, true)) return 3;
  std::string name(1, place.Drive);
  name += ":\\";
  for (size_t i = 0; i < place.Dirs.size(); ++i) name += (i ? "\\" : "") + Shown(place.Dirs[i]);
  if (!place.Last.empty()) {
    // A device counts with any extension and loses its directories: NUL.TXT on C gives C:/NUL.
    std::string base = EntryOf(place.Last).substr(0, 8);
    for (const char* device : Devices) {
      std::string padded = std::string(device) + std::string(8 - std::strlen(device), ' ');
      if (base == padded) {
        name = std::string(1, place.Drive) + ":/" + device;
        place.Last.clear();
      }
    }
  }
  if (!place.Last.empty()) {
    if (!place.Dirs.empty()) name += '\\';
    for (char c : place.Last) name += Upper(c);
  }
  // The caller's buffer must hold 128 bytes, 127 characters and the NUL.
  if (name.size() > 127) return 3;
  char* out = Near(r.ES, r.DI);
  std::memcpy(out, name.c_str(), name.size() + 1);
  return 0;
}

int MemoryDos::Dispatch(DosRegs& r) {
  uint8_t ah = static_cast<uint8_t>(r.AX >> 8), al = static_cast<uint8_t>(r.AX);
  switch (ah) {
    case 0x0D:
    case 0x25:
      return 0;
    case 0x0E: {
      char letter = static_cast<char>('A' + (r.DX & 0xFF));
      // An unknown drive is no error; the current one just stays, and the caller can find out with
      // 19h.
      if (drives_.count(letter)) currentDrive_ = letter;
      r.AX = static_cast<uint16_t>((r.AX & 0xFF00) | 5);
      return 0;
    }
    case 0x19:
      r.AX = static_cast<uint16_t>((r.AX & 0xFF00) | (currentDrive_ - 'A'));
      return 0;
    case 0x1A:
      dta_ = r.DX;
      return 0;
    case 0x30:
      r.AX = Version;
      return 0;
    case 0x39: {
      std::string path = NameAt(r.DS, r.DX);
      Place place;
      std::shared_ptr<Node> dir = DirOf(path);
      if (!dir || !Resolve(path, place, false) || EntryOf(place.Last).empty()) return 3;
      if (Lookup(path)) return 5;
      MakeDir(path);
      return 0;
    }
    case 0x3B: {
      std::string path = NameAt(r.DS, r.DX);
      std::shared_ptr<Node> node = Lookup(path);
      Place place;
      if (!node || !node->IsDir() || !Resolve(path, place, false)) return 3;
      // The path is rebuilt from its resolved parts, so the kept text has no dots or lower case.
      // The current drive does not change.
      if (!place.Last.empty()) place.Dirs.push_back(EntryOf(place.Last));
      std::string current;
      for (size_t i = 0; i < place.Dirs.size(); ++i) current += (i ? "\\" : "") + Shown(place.Dirs[i]);
      currentDirs_[place.Drive] = current;
      return 0;
    }
    case 0x3C:
      return Create(r, false);
    case 0x5B:
      return Create(r, true);
    case 0x3D:
      return Open(r);
    case 0x3E:
    case 0x68: {
      // Closing or committing a standard handle succeeds without effect; a closed or unknown
      // handle gives 6. Commit has nothing to write, as data goes straight into the node.
      if (r.BX < FirstHandle || r.BX >= handles_.size() || !handles_[r.BX].File) return r.BX < FirstHandle ? 0 : 6;
      if (ah == 0x3E) handles_[r.BX].File.reset();
      return 0;
    }
    case 0x3F: {
      char* buffer = Near(r.DS, r.DX);
      // Standard input is used up as it is read and is not cut at line ends, so one read can take
      // several lines.
      if (r.BX == 0) {
        size_t n = std::min<size_t>(r.CX, Input.size());
        std::memcpy(buffer, Input.data(), n);
        Input.erase(0, n);
        r.AX = static_cast<uint16_t>(n);
        return 0;
      }
      if (r.BX < FirstHandle || r.BX >= handles_.size() || !handles_[r.BX].File) return 6;
      Handle& h = handles_[r.BX];
      size_t n = h.Position >= h.File->Data.size() ? 0 : std::min<size_t>(r.CX, h.File->Data.size() - h.Position);
      std::memcpy(buffer, h.File->Data.data() + h.Position, n);
      h.Position += static_cast<uint32_t>(n);
      r.AX = static_cast<uint16_t>(n);
      return 0;
    }
    case 0x40: {
      const char* buffer = r.CX ? Near(r.DS, r.DX) : "";
      if (r.BX == 1 || r.BX == 2) {
        Output.append(buffer, r.CX);
        r.AX = r.CX;
        return 0;
      }
      if (r.BX < FirstHandle || r.BX >= handles_.size() || !handles_[r.BX].File) return 6;
      Handle& h = handles_[r.BX];
      std::string& data = h.File->Data;
      // Writing 0 bytes sets the file's size to the position, cutting it or extending it with
      // zeros.
      if (r.CX == 0) {
        data.resize(h.Position);
      } else {
        if (data.size() < h.Position + r.CX) data.resize(h.Position + r.CX);
        std::memcpy(data.data() + h.Position, buffer, r.CX);
        h.Position += r.CX;
      }
      r.AX = r.CX;
      return 0;
    }
    case 0x41: {
      std::string path = NameAt(r.DS, r.DX);
      if (!DirOf(path)) return 3;
      std::shared_ptr<Node> node = Lookup(path);
      if (!node || node->IsDir() || path.find_first_of("*?") != std::string::npos) return 2;
      if (node->Attr & 0x01) return 5;
      Remove(path);
      return 0;
    }
    case 0x42: {
      if (r.BX < FirstHandle || r.BX >= handles_.size() || !handles_[r.BX].File) return 6;
      Handle& h = handles_[r.BX];
      // CX:DX is one signed offset: FFFFh and FFFEh mean -2, so from the end of a 10-byte file the
      // position becomes 8. The 64-bit sum cannot overflow and shows a result below zero. A
      // position past the end is allowed.
      int64_t offset = static_cast<int32_t>((static_cast<uint32_t>(r.CX) << 16) | r.DX);
      int64_t base = al == 0 ? 0 : al == 1 ? h.Position : static_cast<int64_t>(h.File->Data.size());
      if (base + offset < 0) return 25;
      h.Position = static_cast<uint32_t>(base + offset);
      r.AX = static_cast<uint16_t>(h.Position);
      r.DX = static_cast<uint16_t>(h.Position >> 16);
      return 0;
    }
    case 0x43: {
      std::string path = NameAt(r.DS, r.DX);
      if (!DirOf(path)) return 3;
      std::shared_ptr<Node> node = Lookup(path);
      if (!node || path.find_first_of("*?") != std::string::npos) return 2;
      if (al == 0) {
        r.CX = node->Attr;
        return 0;
      }
      // Attributes of a directory can be read but not set, and a file cannot be turned into a
      // label or directory.
      if (node->IsDir() || (r.CX & 0x18)) return 5;
      node->Attr = static_cast<uint8_t>(r.CX);
      return 0;
    }
    case 0x44:
      switch (al) {
        case 0x00:  // device information
          r.DX = r.BX < 3 ? (OutputIsDevice ? 0x83 : 0x00) : 0x02;
          return 0;
        case 0x08:  // removable? every drive here is fixed
          if (drives_.count(static_cast<char>('@' + r.BX)) == 0) return 15;
          r.AX = 1;
          return 0;
        case 0x0E:  // the drive's letter map: one letter a drive
          if (drives_.count(static_cast<char>('@' + r.BX)) == 0) return 15;
          r.AX = static_cast<uint16_t>(r.AX & 0xFF00);
          return 0;
        default:
          return 1;
      }
    case 0x69: {  // the volume serial: the drive's letter
      char letter = r.BX ? static_cast<char>('@' + r.BX) : currentDrive_;
      if (al != 0 || drives_.count(letter) == 0) return al != 0 ? 1 : 15;
      uint8_t* info = reinterpret_cast<uint8_t*>(Near(r.DS, r.DX));
      std::memset(info, 0, 25);
      // The letter makes the serials of two drives differ; the caller's buffer must hold the 25
      // bytes cleared above.
      info[2] = static_cast<uint8_t>(letter);
      return 0;
    }
    case 0x47: {
      char letter = r.DX & 0xFF ? static_cast<char>('A' + (r.DX & 0xFF) - 1) : currentDrive_;
      if (drives_.count(letter) == 0) return 15;
      const std::string& dir = currentDirs_[letter];
      std::memcpy(Near(r.DS, r.SI), dir.c_str(), dir.size() + 1);
      return 0;
    }
    case 0x48: {
      if (r.BX > freeParagraphs_) {
        r.BX = static_cast<uint16_t>(std::min<uint32_t>(freeParagraphs_, 0xFFFF));
        return 8;
      }
      uint16_t segment = nextSegment_;
      far_[segment].assign(static_cast<size_t>(r.BX) * 16, 0);
      // A block of 16 paragraphs at 2000h puts the next at 2011h. Freeing does not move this back,
      // so a freed address is not soon a block again and its use throws.
      nextSegment_ = static_cast<uint16_t>(nextSegment_ + r.BX + 1);
      freeParagraphs_ -= r.BX;
      r.AX = segment;
      return 0;
    }
    case 0x49: {
      auto block = far_.find(r.ES);
      if (r.ES < 0x2000 || block == far_.end()) return 9;
      freeParagraphs_ += static_cast<uint32_t>(block->second.size() / 16);
      far_.erase(block);
      return 0;
    }
    case 0x4C:
      // The program must not go on after its exit call, so the code leaves as an exception, which
      // InChild turns into text.
      throw Exited{al};
    case 0x4E: {
      std::string pattern = NameAt(r.DS, r.DX);
      Place place;
      std::shared_ptr<Node> dir = DirOf(pattern);
      if (!dir || !Resolve(pattern, place, true)) return 3;
      std::string folded = Fold(place.Last, true);
      if (folded.empty()) return 2;
      // Searches stay in the list, so a number in a transfer area keeps its meaning. It is the
      // index plus 1, because FindNext takes 0 for no search.
      searches_.push_back(std::make_unique<Search>(Search{dir, folded, static_cast<uint8_t>(r.CX),
                                                         place.Dirs.empty() ? 0 : -2}));
      uint8_t* dta = reinterpret_cast<uint8_t*>(Near(0, dta_));
      uint32_t id = static_cast<uint32_t>(searches_.size());
      std::memcpy(dta, &id, 4);
      int err = FindNext(dta);
      return err == 18 ? 2 : err;
    }
    case 0x4F:
      return FindNext(reinterpret_cast<uint8_t*>(Near(0, dta_)));
    case 0x52:
      r.ES = ListSeg;
      r.BX = 0;
      return 0;
    case 0x56: {
      std::string from = NameAt(r.DS, r.DX), to = NameAt(r.ES, r.DI);
      Place a, b;
      std::shared_ptr<Node> fromDir = DirOf(from), toDir = DirOf(to);
      if (!fromDir || !Resolve(from, a, false)) return 3;
      std::shared_ptr<Node> node = Lookup(from);
      if (!node || node->IsDir()) return 2;
      if (!toDir || !Resolve(to, b, false) || EntryOf(b.Last).empty()) return 3;
      if (a.Drive != b.Drive) return 17;
      if (Lookup(to)) return 5;
      // Within one directory the entry keeps its slot and so its place in the listing; elsewhere
      // it takes the first free slot. Either way the node is the same, so data, attributes, stamp
      // and open handles carry over.
      if (fromDir == toDir) {
        node->Entry = EntryOf(b.Last);
        return 0;
      }
      for (auto& slot : fromDir->Slots)
        if (slot == node) slot.reset();
      node->Entry = EntryOf(b.Last);
      FreeSlot(*toDir) = node;
      return 0;
    }
    case 0x57: {
      if (r.BX < FirstHandle || r.BX >= handles_.size() || !handles_[r.BX].File) return 6;
      Node& node = *handles_[r.BX].File;
      if (al == 0) {
        r.CX = static_cast<uint16_t>(node.Stamp);
        r.DX = static_cast<uint16_t>(node.Stamp >> 16);
      } else {
        node.Stamp = (static_cast<uint32_t>(r.DX) << 16) | r.CX;
      }
      return 0;
    }
    case 0x60:
      return TrueName(r);
    default:
      // Throwing makes a test fail at once when the layer starts to use a function that has no
      // case here.
      throw std::runtime_error("int 21h function the in-memory DOS does not know: " + std::to_string(ah));
  }
}

}  // namespace memdos

// The seam: what the DOS layer calls in place of int 21h and far memory.
DosError DosCall(DosRegs& regs) { return memdos::Current->Call(regs); }
uint16_t ProgramSegment() { return 0x1000; }
uint16_t Offset(const void* p) { return memdos::Current->OffsetOf(p); }
uint8_t PeekFar(uint16_t segment, uint16_t offset) { return memdos::Current->Peek(segment, offset); }
void PokeFar(uint16_t segment, uint16_t offset, uint8_t value) { memdos::Current->Poke(segment, offset, value); }
bool dos::IsBlock(uintptr_t p) { return memdos::Current->IsBlock(p); }
