#pragma once
// The user's catalogue of messages, found as FreeDOS programs find theirs:
// LANG names the language by its first two letters (DE, de, de-DE), NLSPATH
// the directories to look in, separated by ";", and the catalogue is the
// file TARVEX.<language> in the first of them that has one
// (C:\FREEDOS\NLS\TARVEX.DE). It is read once, at start.
//
// A catalogue is a text in the DOS code page, one message a line:
// "set.number:text" (2.5:: Fehler beim Lesen der Datei), the set one digit,
// the number one or two, the text up to the line's end, blanks at its end
// dropped. Any other line is no
// message's (a comment, "#" first, or anything malformed). A line is kept
// only where its set and number name a message, its text is not empty, is
// no longer than its set's place takes (Msg::SetLimit) and holds no control
// character; the first of two lines for one message is kept. The program
// says in English every message for which no line was kept.
//
// What is kept is the only memory here: records of key, length and text
// over the bytes read, a zero after the last, and nothing else changes it.
#include <cstdint>

namespace dos {

// Reads the catalogue that the environment block at segment `env` names.
extern "C" void ReadCatalogue(uint16_t env);

}  // namespace dos
