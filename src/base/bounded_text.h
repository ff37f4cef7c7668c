#pragma once
// Texts of single-byte characters with a fixed maximum, as the program's paths,
// names and messages are. Storing a longer value keeps the first characters up
// to the maximum and says nothing: callers rely on that silent cut.
#include <cstddef>
#include <cstdint>

// A read-only look at some characters: what every text operation takes.
struct TextRef {
  const char* Data;
  uint8_t Length;

  constexpr TextRef() : Data(""), Length(0) {}
  constexpr TextRef(const char* data, uint8_t length) : Data(data), Length(length) {}
  // A literal of up to 255 characters.
  template <size_t K>
  constexpr TextRef(const char (&literal)[K]) : Data(literal), Length(static_cast<uint8_t>(K - 1)) {
    static_assert(K >= 1 && K <= 256, "a text holds at most 255 characters");
  }

  // Positions count from 1.
  constexpr char At(uint8_t position) const { return Data[position - 1]; }
  constexpr bool IsEmpty() const { return Length == 0; }
  constexpr char Last() const { return Length ? Data[Length - 1] : '\0'; }
  constexpr bool Equals(TextRef other) const {
    if (Length != other.Length) return false;
    for (uint8_t i = 0; i < Length; ++i)
      if (Data[i] != other.Data[i]) return false;
    return true;
  }
  constexpr bool Contains(char c) const {
    for (uint8_t i = 0; i < Length; ++i)
      if (Data[i] == c) return true;
    return false;
  }
};

template <uint8_t N>
struct BoundedText {
  static constexpr uint8_t Max = N;
  uint8_t Length = 0;
  char Chars[N];

  // Zeroed so that a global text (RunState's) is constant-initialised: the
  // DOS build runs no global constructors. A text made from another only
  // ever reads what it was given.
  constexpr BoundedText() : Chars() {}
  BoundedText(TextRef text) { Set(text); }

  constexpr operator TextRef() const { return TextRef(Chars, Length); }
  constexpr TextRef Ref() const { return TextRef(Chars, Length); }

  constexpr char At(uint8_t position) const { return Chars[position - 1]; }
  constexpr char& At(uint8_t position) { return Chars[position - 1]; }
  constexpr bool IsEmpty() const { return Length == 0; }
  constexpr char Last() const { return Length ? Chars[Length - 1] : '\0'; }
  constexpr bool Equals(TextRef other) const { return Ref().Equals(other); }
  constexpr bool Contains(char c) const { return Ref().Contains(c); }

  constexpr void Clear() { Length = 0; }
  void Set(TextRef text) {
    // The source may be this very text (or a part of it).
    uint8_t count = text.Length < N ? text.Length : N;
    __builtin_memmove(Chars, text.Data, count);
    Length = count;
  }
  void Append(TextRef text) {
    if (Length >= N) return;
    uint8_t room = static_cast<uint8_t>(N - Length);
    uint8_t count = text.Length < room ? text.Length : room;
    __builtin_memmove(Chars + Length, text.Data, count);
    Length = static_cast<uint8_t>(Length + count);
  }
  constexpr void Append(char c) {
    if (Length < N) Chars[Length++] = c;
  }
  // Keeps the first `length` characters; never lengthens.
  constexpr void Truncate(uint8_t length) {
    if (length < Length) Length = length;
  }
};

using PathText = BoundedText<79>;
using LongText = BoundedText<255>;
