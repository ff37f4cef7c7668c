#pragma once
// The small text and path operations that all path handling rests on.
#include <cstdint>

#include "base/bounded_text.h"

uint8_t CountChar(TextRef text, char c);

// Cut a text after (KeepThroughLast) or before (KeepBeforeLast) the last
// occurrence of c; a text without c is left as it is.
void KeepThroughLast(char* chars, uint8_t& length, char c);
void KeepBeforeLast(char* chars, uint8_t& length, char c);
template <uint8_t N>
inline void KeepThroughLast(BoundedText<N>& text, char c) { KeepThroughLast(text.Chars, text.Length, c); }
template <uint8_t N>
inline void KeepBeforeLast(BoundedText<N>& text, char c) { KeepBeforeLast(text.Chars, text.Length, c); }

// What follows the last c; the whole text when c does not occur.
LongText TailAfterLast(TextRef text, char c);

// The full, normalised form of a path, against the current drive and the
// current directories. Never fails.
LongText ExpandPath(TextRef path);

// The text under which a file (not a directory or volume label) was found:
// the name itself, then the name in each directory of the ";"-separated
// list. Empty when none is found.
LongText SearchFile(TextRef name, TextRef directories);

// True when the path names a file by its own entry: not a directory or a
// volume label, and no wildcard.
bool IsFileEntry(TextRef path);

// True when the path names a directory by its own entry. DOS cannot make
// current a directory longer than its current directory holds (64
// characters), where every other call still takes it.
bool IsDirectoryEntry(TextRef path);

// Directory (through the last "\" or ":"), name and extension (with its ".").
void SplitPath(TextRef path, BoundedText<67>& dir, BoundedText<8>& name, BoundedText<4>& ext);
