#pragma once
// Case as DOS folds it: only "a" to "z" change, whatever a code page makes
// of the bytes above 127. And the one test that tells a pattern from a name.
#include <cstdint>

#include "base/bounded_text.h"

constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
[[gnu::always_inline]] constexpr char UpperCase(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char LowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void UpperCaseText(char* chars, uint8_t length);
template <uint8_t N>
inline void UpperCaseText(BoundedText<N>& text) { UpperCaseText(text.Chars, text.Length); }

// A "*" or "?" anywhere: a pattern, not a name.
constexpr bool HasWildcards(TextRef text) { return text.Contains('*') || text.Contains('?'); }
