#pragma once
// The only way text reaches standard output. Both end the run with the
// run-time error report when the output fails.
#include <cstdint>

#include "base/bounded_text.h"

void WriteText(TextRef text);
void WriteLineText(TextRef text = TextRef());
// One answer character from standard input, the rest of its line dropped.
char ReadAnswer();
// Only "Y", in either case, agrees; anything else, an empty line or the end
// of the input, refuses.
inline bool IsYes(char answer) { return answer == 'Y' || answer == 'y'; }
