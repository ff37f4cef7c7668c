#pragma once
#include <cstdint>

#include "base/bounded_text.h"
#include "base/status.h"

// Every end of a run, and every question, waits for the moves that the
// platform finishes together: when one of them did not happen, the run ends
// at that file instead, as its failure would have ended it there.
void SettleMoves(uint32_t count);
[[noreturn]] void FinishRun(TextRef name, StatusCode code, uint32_t count);
// A directory search that fails ends the run with the count line alone; the
// exit code is the DOS error number, for which no status code stands.
[[noreturn]] void FinishSearch(DosError error, uint32_t count);
[[noreturn]] void Terminate(uint8_t code);
// The summary line's count field: right-aligned in three, wider when needed.
void WriteCount(uint32_t count);
