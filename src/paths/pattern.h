#pragma once
#include <cstdint>

#include "base/bounded_text.h"

// At a template position: take the source name's own character there.
constexpr char KeepChar = static_cast<char>(0xF9);

void CompileTargetPattern(TextRef pattern, BoundedText<8>& nameTemplate, BoundedText<4>& extTemplate);

// The new name for a source name, from Run.NameTemplate and Run.ExtTemplate.
BoundedText<12> ApplyTargetPattern(TextRef sourceName);
