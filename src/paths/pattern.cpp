#include "paths/pattern.h"

namespace {

uint8_t FirstDot(TextRef text) {
  for (uint16_t i = 1; i <= text.Length; ++i)
    if (text.Data[i - 1] == '.') return static_cast<uint8_t>(i);
  return 0;
}

template <uint8_t N>
void FillKeep(BoundedText<N>& text, uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) text.Append(KeepChar);
}

}  // namespace

NamePattern CompileTargetPattern(TextRef pattern) {
  // Every template position starts as KeepChar.
  NamePattern result;
  BoundedText<8>& nameTemplate = result.Name;
  BoundedText<4>& extTemplate = result.Ext;
  FillKeep(nameTemplate, 8);
  FillKeep(extTemplate, 3);

  // Only the first 12 characters count.
  BoundedText<12> p(pattern);
  uint8_t d = FirstDot(p);

  // A closing "." asks for an extension of three blanks.
  if (d != 0 && d == p.Length) p.Append("   ");

  if (d == 0) {
    // No ".": fixed characters stand at their own positions, even after a
    // "*"; the extension is the source's own.
    for (uint8_t i = 1; i <= p.Length && i <= 8; ++i)
      if (p.At(i) != '*' && p.At(i) != '?') nameTemplate.At(i) = p.At(i);
    return result;
  }

  // The name part; position 1 is examined even when it is the ".".
  uint8_t i = 1;
  bool stopped = false;
  for (;;) {
    char c = p.At(i);
    if (c == '*') {
      stopped = true;
      break;
    }
    if (c != '?' && i <= 8) nameTemplate.At(i) = c;
    if (i + 1 >= d) break;
    ++i;
  }
  // Without a "*" the new name is no longer than the pattern's name part.
  if (!stopped && i < 8) nameTemplate.Truncate(i);

  // The extension part. A 12-character pattern whose first "." is its last
  // character has no room left for the three blanks; it gets them all the
  // same, as any shorter pattern ending in "." does.
  if (d == p.Length) {
    extTemplate.Set("   ");
    return result;
  }
  uint8_t j = 0;
  stopped = false;
  for (uint8_t k = static_cast<uint8_t>(d + 1); k <= p.Length; ++k) {
    char c = p.At(k);
    if (c == '*') {
      stopped = true;
      break;
    }
    ++j;
    if (c != '?' && j <= 3) extTemplate.At(j) = c;
  }
  // Without a "*" the new extension is no longer than the pattern's.
  if (!stopped && j < 3) extTemplate.Truncate(j);
  return result;
}

BoundedText<12> ApplyTargetPattern(const NamePattern& pattern, TextRef s) {
  const BoundedText<8>& nameTemplate = pattern.Name;
  const BoundedText<4>& extTemplate = pattern.Ext;
  uint8_t d = FirstDot(s);
  BoundedText<12> result;

  // A KeepChar takes the source's character at its position; where the
  // source has none it gives nothing, so names are never padded.
  auto take = [&](char templateChar, uint8_t position, bool exists) {
    if (templateChar != KeepChar)
      result.Append(templateChar);
    else if (exists)
      result.Append(s.At(position));
  };

  if (extTemplate.IsEmpty()) {
    // No extension template: the name alone, without a ".".
    for (uint8_t i = 1; i <= nameTemplate.Length; ++i) take(nameTemplate.At(i), i, i <= s.Length);
    return result;
  }

  // The name part never outgrows the source's own.
  uint8_t n = nameTemplate.Length;
  if (d != 0 && d - 1 < n) n = static_cast<uint8_t>(d - 1);
  for (uint8_t i = 1; i <= n; ++i) take(nameTemplate.At(i), i, i <= s.Length);
  result.Append('.');
  for (uint8_t j = 1; j <= extTemplate.Length; ++j) {
    uint16_t position = static_cast<uint16_t>(d + j);
    take(extTemplate.At(j), static_cast<uint8_t>(position), d != 0 && position <= s.Length);
  }
  return result;
}
