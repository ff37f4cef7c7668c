#include "paths/pattern.h"

#include "run/run_state.h"

namespace {

uint8_t FirstDot(TextRef text) {
  for (uint16_t i = 1; i <= text.Length; ++i)
    if (text.Data[i - 1] == '.') return static_cast<uint8_t>(i);
  return 0;
}

template <uint8_t N>
void FillKeep(BoundedText<N>& text, uint8_t count) {
  text.Clear();
  for (uint8_t i = 0; i < count; ++i) text.Append(KeepChar);
}

}  // namespace

void CompileTargetPattern(TextRef pattern, BoundedText<8>& nameTemplate, BoundedText<4>& extTemplate) {
  // 1. Only the first 12 characters count.
  BoundedText<12> p(pattern);
  uint8_t d = FirstDot(p);

  // 2. A closing "." asks for an extension of three blanks.
  if (d != 0 && d == p.Length) p.Append("   ");

  // 3.
  FillKeep(nameTemplate, 8);
  FillKeep(extTemplate, 3);

  if (d == 0) {
    // 5. No ".": fixed characters stand at their own positions, even after
    //    a "*"; the extension is the source's own.
    for (uint8_t i = 1; i <= p.Length && i <= 8; ++i)
      if (p.At(i) != '*' && p.At(i) != '?') nameTemplate.At(i) = p.At(i);
    return;
  }

  // 4.1 The name part; position 1 is examined even when it is the ".".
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
  // 4.2
  if (!stopped && i < 8) nameTemplate.Truncate(i);

  // 4.3 The extension part. A 12-character pattern whose first "." is its
  //     last character has no room left for the blanks of step 2; it gets
  //     them all the same, as any shorter pattern ending in "." does.
  if (d == p.Length) {
    extTemplate.Set("   ");
    return;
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
  // 4.4
  if (!stopped && j < 3) extTemplate.Truncate(j);
}

BoundedText<12> ApplyTargetPattern(TextRef s) {
  const BoundedText<8>& nameTemplate = Run.NameTemplate;
  const BoundedText<4>& extTemplate = Run.ExtTemplate;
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
    // 2.
    for (uint8_t i = 1; i <= nameTemplate.Length; ++i) take(nameTemplate.At(i), i, i <= s.Length);
    return result;
  }

  // 1.1 The name part never outgrows the source's own.
  uint8_t n = nameTemplate.Length;
  if (d != 0 && d - 1 < n) n = static_cast<uint8_t>(d - 1);
  for (uint8_t i = 1; i <= n; ++i) take(nameTemplate.At(i), i, i <= s.Length);
  // 1.3
  result.Append('.');
  // 1.4
  for (uint8_t j = 1; j <= extTemplate.Length; ++j) {
    uint16_t position = static_cast<uint16_t>(d + j);
    take(extTemplate.At(j), static_cast<uint8_t>(position), d != 0 && position <= s.Length);
  }
  return result;
}
