#pragma once
#include "base/bounded_text.h"

// Applies a switch text to this run's settings, or ends the run with 2.
void ParseSwitches(TextRef text);
