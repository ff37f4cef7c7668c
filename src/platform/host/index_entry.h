#pragma once
// A directory entry's name as the index keeps it: 10 bytes, a number that
// compares as the DOS names do, the positions of the host's lower-case
// letters and the entry's flags.
//
// Its memory: the names that no number spells (a byte above 127 in them),
// kept whole, one for each entry that has one, and given back with it.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/dos_names.h"

inline bool operator==(const NameKey& a, const NameKey& b) { return std::memcmp(a.Chars, b.Chars, NameKey::Max) == 0; }
inline bool operator!=(const NameKey& a, const NameKey& b) { return !(a == b); }

struct NameKeyHash {
  size_t operator()(const NameKey& key) const;
};

// A name in 11 bytes that compare, byte by byte and with a to z taken as
// A to Z, as the DOS names do: the name padded to 8, the extension to 3.
// Right after a short name stands "." when an extension follows (no name
// character sorts the same) and NUL otherwise; all other padding is NUL.
// An index entry keeps the host's spelling in it.
struct PackedName {
  unsigned char Bytes[11] = {};

  PackedName() = default;
  explicit PackedName(const NameKey& name);
  NameKey Unpacked() const;
};

// Eight bytes with a to z turned into A to Z, all other bytes as they are.
inline uint64_t FoldCase(uint64_t x) {
  uint64_t low = x & 0x7F7F7F7F7F7F7F7Full;
  uint64_t fromA = low + 0x1F1F1F1F1F1F1F1Full;  // top bit where a byte is 'a' or above
  uint64_t pastZ = low + 0x0505050505050505ull;  // top bit where it is above 'z'
  uint64_t lower = fromA & ~pastZ & ~x & 0x8080808080808080ull;
  return x ^ (lower >> 2);
}

// Negative, zero or positive as the name at `a` sorts before, with or after
// the one at `b` (11 bytes each), case aside. The first eight bytes are read
// as one word and byte-swapped into name order: a little-endian host only.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ComparePacked reads names as little-endian words");
inline int ComparePacked(const unsigned char* a, const unsigned char* b) {
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  x = FoldCase(x);
  y = FoldCase(y);
  if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  uint64_t u = FoldCase(static_cast<uint64_t>(a[8]) << 16 | static_cast<uint64_t>(a[9]) << 8 | a[10]);
  uint64_t v = FoldCase(static_cast<uint64_t>(b[8]) << 16 | static_cast<uint64_t>(b[9]) << 8 | b[10]);
  return u == v ? 0 : (u < v ? -1 : 1);
}

struct IndexEntry;

// A name's place in DOS name order as one number: the 11 bytes of its
// packed form, a to z taken as A to Z, as the digits of a number of base 54
// (the DOS name characters below 128, "." and the padding, in byte order),
// the first byte the highest digit. 54 to the 11th is below 2 to the 64th.
// A name with a byte above 127 has no number: it is Wide, and compares by
// its packed bytes.
struct NameOrder {
  uint64_t Number = 0;
  bool Wide = false;
  PackedName Packed;  // Wide

  explicit NameOrder(const NameKey& name);
  explicit NameOrder(const IndexEntry& entry);
};

// One visible host entry: its name as the host spells it (the host name
// differs from the DOS name only in the case of a to z) and what it is:
// NameOrder's number, the positions of its lower-case letters and its
// flags; a wide name has its packed bytes kept aside (WideNames), the
// number then being where. Its copies share what is kept aside: it is given
// back when the table's entry goes (NameTable::Erase, Clear), and a copy
// is read for its flags alone after that.
struct IndexEntry {
  enum : uint8_t {
    Dir = 1,
    Link = 2,
    Own = 4,  // made or moved into place by this process
  };

  // The number, then a word: bits 0 to 10 the lower-case letters of the
  // packed form, 11 to 13 the flags, 15 wide. As bytes, so that an entry
  // takes 10 bytes in a page.
  unsigned char Raw[10] = {};

  // `lower`: bit i for a lower-case letter at position i of the name text.
  static IndexEntry Of(const NameKey& name, uint16_t lower, uint8_t flags);

  uint64_t Number() const {
    uint64_t n;
    std::memcpy(&n, Raw, 8);
    return n;
  }
  uint16_t Word() const { return static_cast<uint16_t>(Raw[8] | Raw[9] << 8); }
  bool Wide() const { return (Raw[9] & WideBit >> 8) != 0; }
  uint16_t Lower() const { return Word() & LowerBits; }
  uint8_t Bits() const { return static_cast<uint8_t>(Word() >> FlagShift & 7); }
  void SetBits(uint8_t bits) {
    uint16_t word = static_cast<uint16_t>((Word() & ~(7u << FlagShift)) | (bits & 7u) << FlagShift);
    Raw[8] = static_cast<unsigned char>(word);
    Raw[9] = static_cast<unsigned char>(word >> 8);
  }
  void Mark(uint8_t flag) { SetBits(static_cast<uint8_t>(Bits() | flag)); }
  bool Has(uint8_t flag) const { return (Bits() & flag) != 0; }
  bool IsDir() const { return Has(Dir); }
  bool IsLink() const { return Has(Link); }
  // The same host spelling, case and all.
  bool SpeltAs(const IndexEntry& other) const;
  // Spelt as its DOS name, in upper case.
  bool Upper() const { return !Wide() && Lower() == 0; }

  // The packed form as the host spells it.
  PackedName Packed() const;
  NameKey DosName() const;
  // The host name, NUL-terminated.
  void HostSpelling(char (&out)[NameKey::Max + 1]) const;
  void AppendHostName(std::string& out) const;
  std::string HostName() const;

  // What Of kept aside for a wide name, given back.
  void Release() const;

  static constexpr uint16_t LowerBits = 0x7FF;
  static constexpr int FlagShift = 11;
  static constexpr uint16_t WideBit = 0x8000;
};
static_assert(sizeof(IndexEntry) == 10, "an entry is kept compact");

int CompareWideOrder(const IndexEntry& entry, const NameOrder& order);
int CompareWideEntries(const IndexEntry& a, const IndexEntry& b);

// Negative, zero or positive as the entry's name sorts before, with or
// after `order`'s, case aside.
inline int CompareOrder(const IndexEntry& entry, const NameOrder& order) {
  if (entry.Wide() || order.Wide) return CompareWideOrder(entry, order);
  const uint64_t a = entry.Number(), b = order.Number;
  return (a > b) - (a < b);
}
// The same for two entries.
inline int CompareEntries(const IndexEntry& a, const IndexEntry& b) {
  if (a.Wide() || b.Wide()) return CompareWideEntries(a, b);
  const uint64_t x = a.Number(), y = b.Number();
  return (x > y) - (x < y);
}
// Two spellings of one DOS name: the first place where their bytes differ
// decides, upper case first.
bool SpeltBefore(const IndexEntry& a, const IndexEntry& b);

// The packed names of the wide entries, in slots that are reused once
// given back.
class WideNames {
 public:
  static WideNames& Kept();
  uint32_t Keep(const PackedName& name);
  const PackedName& At(uint32_t slot) const { return names_[slot]; }
  void Give(uint32_t slot) { free_.push_back(slot); }
  size_t InUse() const { return names_.size() - free_.size(); }

 private:
  std::vector<PackedName> names_;
  std::vector<uint32_t> free_;
};

