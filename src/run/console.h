#pragma once
// The only way text reaches standard output. Both end the run with the
// run-time error report when the output fails.
#include <cstdint>

#include "base/bounded_text.h"
#include "base/messages.h"

void WriteText(TextRef text);
void WriteLineText(TextRef text = TextRef());

// A message in the user's language: the catalogue's text where the
// platform found one that fits, else the English; a counted text.
const char* Said(Msg::Id id);
inline TextRef MessageText(Msg::Id id) { return Counted(Said(id)); }
void AppendMessage(LongText& line, Msg::Id id);
void WriteMessage(Msg::Id id);
void WriteMessageLine(Msg::Id id);
// A message that the rest of its line follows after a blank.
void WriteMessageAndBlank(Msg::Id id);

// One answer character from standard input, the rest of its line dropped.
char ReadAnswer();
// Only "Y", or the catalogue's own letter for yes, in either case, agrees;
// "N", the catalogue's letter for no, anything else, an empty line or the
// end of the input refuses.
bool IsYes(char answer);
// The menu's choice: '1' or '2' for the digit or the catalogue's letter for
// it, anything else for the end of the run.
char MenuChoice(char answer);
