#pragma once
#include <cstdint>

#include "base/bounded_text.h"

// At a template position: take the source name's own character there.
constexpr char KeepChar = static_cast<char>(0xF9);

// A target name pattern as compiled: a template for the name and one for the
// extension.
struct NamePattern {
  BoundedText<8> Name;
  BoundedText<4> Ext;
};

NamePattern CompileTargetPattern(TextRef pattern);

// The new name for a source name.
BoundedText<12> ApplyTargetPattern(const NamePattern& pattern, TextRef sourceName);
