#include "platform/host/index_entry.h"

#include "base/ascii.h"

namespace {

// The digits of a name's number: the padding, then the DOS name characters
// below 128 with "." among them, in byte order; a to z as A to Z.
constexpr char Symbols[] = "\0!#$%&'()-.0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`{}~";
constexpr uint64_t Base = sizeof Symbols - 1;
static_assert(Base == 54, "the padding, \".\" and 52 name characters");

// Each byte's digit; the padding's and "."'s with Stop added, and None
// (Stop's bit among its own) for a byte that has none.
constexpr unsigned Dot = 10;  // the digit of "."
constexpr unsigned char Stop = 0x40;
constexpr unsigned char None = 0xFF;
struct DigitTable {
  unsigned char Of[256];
  constexpr DigitTable() : Of() {
    for (unsigned char& d : Of) d = None;
    for (unsigned i = 1; i < Base; ++i) {
      const unsigned char c = static_cast<unsigned char>(Symbols[i]);
      Of[c] = static_cast<unsigned char>(i);
      if (c >= 'A' && c <= 'Z') Of[c + ('a' - 'A')] = static_cast<unsigned char>(i);
    }
    Of[0] = Stop;
    Of[static_cast<unsigned char>('.')] = Stop | Dot;
  }
};
constexpr DigitTable Digits;

// Base to the power of 0 to 8: the padding's digits are zeros.
constexpr uint64_t Powers[9] = {1, 54, 2916, 157464, 8503056, 459165024, 24794911296ull, 1338925209984ull,
                                72301961339136ull};

unsigned LowerAt(unsigned char c, size_t position) {
  return static_cast<unsigned>(static_cast<unsigned char>(c - 'a') < 26) << position;
}

// The number of the DOS name `name` ("README.TXT", or the host's spelling
// of it) straight from its text, and in `lower`, where asked for, the
// positions of its packed form that hold a lower-case letter; false when a
// byte has no digit.
template <bool Lower>
bool NumberOfKey(const NameKey& name, uint64_t& number, uint16_t* lower) {
  const unsigned char* c = reinterpret_cast<const unsigned char*>(name.Chars);
  uint64_t n = 0;
  unsigned small = 0;
  size_t i = 0;
  unsigned d = Stop;
  for (; i < 8 && ((d = Digits.Of[c[i]]) & Stop) == 0; ++i) {
    n = n * Base + d;
    if (Lower) small |= LowerAt(c[i], i);
  }
  if (i == 8) d = Digits.Of[c[8]];
  if (d == None) return false;
  const bool dot = d == (Stop | Dot);
  // A short name: "." or the padding after it, then the padding to 8.
  if (i < 8) n = (n * Base + (dot ? Dot : 0)) * Powers[7 - i];
  size_t e = 0;
  if (dot) {
    const unsigned char* ext = c + i + 1;
    const size_t most = NameKey::Max - i - 1 < 3 ? NameKey::Max - i - 1 : 3;
    for (; e < most && ((d = Digits.Of[ext[e]]) & Stop) == 0; ++e) {
      n = n * Base + d;
      if (Lower) small |= LowerAt(ext[e], 8 + e);
    }
    if (e < most && d == None) return false;
  }
  number = n * Powers[3 - e];
  if (Lower) *lower = static_cast<uint16_t>(small);
  return true;
}

// Two digits at a time, the higher first.
struct PairTable {
  char Of[Base * Base][2];
  constexpr PairTable() : Of() {
    for (unsigned i = 0; i < Base * Base; ++i) {
      Of[i][0] = Symbols[i / Base];
      Of[i][1] = Symbols[i % Base];
    }
  }
};
constexpr PairTable Pairs;

// The packed form of a number, with the letters of `lower` in lower case.
PackedName Unnumbered(uint64_t number, uint16_t lower) {
  PackedName packed;
  for (size_t i = sizeof packed.Bytes - 1; i > 0; i -= 2) {
    std::memcpy(packed.Bytes + i - 1, Pairs.Of[number % (Base * Base)], 2);
    number /= Base * Base;
  }
  packed.Bytes[0] = static_cast<unsigned char>(Symbols[number]);
  for (uint16_t rest = lower; rest != 0; rest = static_cast<uint16_t>(rest & (rest - 1)))
    packed.Bytes[__builtin_ctz(rest)] = static_cast<unsigned char>(packed.Bytes[__builtin_ctz(rest)] + ('a' - 'A'));
  return packed;
}

IndexEntry Entry(uint64_t number, uint16_t word) {
  IndexEntry entry;
  std::memcpy(entry.Raw, &number, 8);
  entry.Raw[8] = static_cast<unsigned char>(word);
  entry.Raw[9] = static_cast<unsigned char>(word >> 8);
  return entry;
}

}  // namespace

WideNames& WideNames::Kept() {
  // Never destroyed: an index still standing at exit gives its names back
  // to it.
  static WideNames* kept = new WideNames;
  return *kept;
}

uint32_t WideNames::Keep(const PackedName& name) {
  if (!free_.empty()) {
    uint32_t slot = free_.back();
    free_.pop_back();
    names_[slot] = name;
    return slot;
  }
  names_.push_back(name);
  return static_cast<uint32_t>(names_.size() - 1);
}

NameOrder::NameOrder(const NameKey& name) {
  Wide = !NumberOfKey<false>(name, Number, nullptr);
  if (Wide) Packed = PackedName(name);
}

NameOrder::NameOrder(const IndexEntry& entry) : Number(entry.Number()), Wide(entry.Wide()) {
  if (Wide) Packed = entry.Packed();
}

int CompareWideOrder(const IndexEntry& entry, const NameOrder& order) {
  return ComparePacked(entry.Packed().Bytes, order.Wide ? order.Packed.Bytes : Unnumbered(order.Number, 0).Bytes);
}

int CompareWideEntries(const IndexEntry& a, const IndexEntry& b) {
  return ComparePacked(a.Packed().Bytes, b.Packed().Bytes);
}

bool SpeltBefore(const IndexEntry& a, const IndexEntry& b) {
  if (a.Wide() || b.Wide()) return std::memcmp(a.Packed().Bytes, b.Packed().Bytes, sizeof(PackedName)) < 0;
  if (a.Number() != b.Number()) return a.Number() < b.Number();
  // At the first letter whose case differs, the upper-case one.
  const unsigned differ = static_cast<unsigned>(a.Lower() ^ b.Lower());
  return differ != 0 && (a.Lower() & (differ & -differ)) == 0;
}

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
  for (uint16_t rest = lower; rest != 0; rest = static_cast<uint16_t>(rest & (rest - 1))) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(rest));
    if (i < NameKey::Max) spelt.Chars[i] = LowerCase(spelt.Chars[i]);
  }
  const uint16_t bits = static_cast<uint16_t>((flags & 7u) << FlagShift);
  uint64_t number;
  uint16_t letters;
  if (NumberOfKey<true>(spelt, number, &letters)) return Entry(number, static_cast<uint16_t>(bits | letters));
  return Entry(WideNames::Kept().Keep(PackedName(spelt)), static_cast<uint16_t>(bits | WideBit));
}

void IndexEntry::Release() const {
  if (Wide()) WideNames::Kept().Give(static_cast<uint32_t>(Number()));
}

PackedName IndexEntry::Packed() const {
  if (Wide()) return WideNames::Kept().At(static_cast<uint32_t>(Number()));
  return Unnumbered(Number(), Lower());
}

bool IndexEntry::SpeltAs(const IndexEntry& other) const {
  if (!Wide() && !other.Wide()) return Number() == other.Number() && Lower() == other.Lower();
  return std::memcmp(Packed().Bytes, other.Packed().Bytes, sizeof(PackedName)) == 0;
}

NameKey IndexEntry::DosName() const {
  NameKey name = Packed().Unpacked();
  for (char& c : name.Chars) c = UpperCase(c);
  return name;
}

void IndexEntry::HostSpelling(char (&out)[NameKey::Max + 1]) const {
  NameKey name = Packed().Unpacked();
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

