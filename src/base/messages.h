#pragma once
// Every text the program shows a user but its banner, each with a fixed
// identity and its English text. The English is what the program says
// wherever the user's catalogue has no line of its own, and it is the
// whole of the program's output when no language is chosen.
//
// The identity is the catalogue's "set.number": a set is a place on the
// screen, whose limit (SetLimit) is the longest text a catalogue may put
// there; a longer one is no line of the catalogue's. A text that meets
// another part of its line (a path, a setting, the answer) holds no blank at
// that end: the program writes the blank itself, so that no editor that
// drops the blanks at the ends of lines can break a question's lay-out.
//
// A catalogue's text is only ever shown: it is no format, and no text of
// it decides what the program does, but the answer letters (set 5), which
// the answers compare besides Y, N and the menu's digits, never instead.
//
// The list is read by xgettext (po/), as M:2c,3: the identity is the
// message's context, the English its msgid.
#include <cstdint>

#include "base/bounded_text.h"

// clang-format off
#define TARVEX_MESSAGES(M) \
  /* TRANSLATORS: The usage screen (tarvex alone, or /?). The first line. */ \
  M(Usage,            "1.1", "Usage: Tarvex SourcePath [TargetPath] [/Switches]") \
  /* TRANSLATORS: Each switch's line ends with the setting stored in the program, ON or OFF (set 6), after a blank. */ \
  M(UsageNoQuery,     "1.2", "Switches: /N  No Query on Existing File Replacement, currently:") \
  M(UsageRename,      "1.3", "          /R  Rename File on Move (if appropriate), currently:") \
  M(UsageMakeNewDir,  "1.4", "          /M  Make New Directory on Move (if appropriate), currently:") \
  M(UsageSeeManual,   "1.5", "              (see documentation for detailed description)") \
  /* TRANSLATORS: The messages that end a run, alone on a line or after the path they name, each numbered by its exit code. */ \
  M(BadParamCount,    "2.1", "Invalid number of parameters") \
  M(BadSwitches,      "2.2", ": Invalid switch(s)") \
  M(NotFound,         "2.3", ": not found or invalid path") \
  M(CannotOpen,       "2.4", ": unable to open/create file") \
  M(ReadFailed,       "2.5", ": error reading file") \
  M(WriteFailed,      "2.6", ": error writing file") \
  M(CannotDelete,     "2.7", ": unable to delete file") \
  M(NoMemory,         "2.8", "Insufficient memory to complete operation") \
  /* TRANSLATORS: Followed by a blank and the directory. */ \
  M(CannotMakeDir,    "2.9", "Cannot make new directory:") \
  M(SameFile,         "2.12", "File cannot be moved onto itself") \
  /* TRANSLATORS: The count line that ends every run: the count right-aligned in nine columns, a blank, then this. */ \
  M(FilesMoved,       "2.0", "File(s) moved") \
  /* TRANSLATORS: After "SOURCE->TARGET", on the line of the file in hand. */ \
  M(RenameFailed,     "3.1", ": Non-specific error moving file") \
  /* TRANSLATORS: Followed by a blank and the directory. */ \
  M(MakingDir,        "3.2", "Making directory:") \
  M(AlreadyExists,    "3.3", ": Already exists on target drive.") \
  /* TRANSLATORS: A question: the answer is typed after a blank. Name the letters of set 5. */ \
  M(ReplaceQuestion,  "3.4", "Replace this file? <Y/N>") \
  /* TRANSLATORS: "TARGET:", a blank, the target path, then 3.6. */ \
  M(TargetLabel,      "3.5", "TARGET:") \
  M(InvalidPath,      "3.6", ": Invalid path") \
  /* TRANSLATORS: A question: the answer is typed after a blank. Name the letters of set 5. */ \
  M(MakeDirQuestion,  "3.7", "Make new directory? <Y/N>") \
  /* TRANSLATORS: The menu after an invalid target: name the letters of 5.3 to 5.5 (the digits always work). */ \
  M(MenuRename,       "3.8", "1-Rename source file on move") \
  M(MenuMakeDir,      "3.9", "2-Make new directory") \
  /* TRANSLATORS: The answer is typed after a blank. */ \
  M(MenuQuit,         "3.10", "0-Quit <0/1/2>") \
  /* TRANSLATORS: CLONE stores new default switches in the program file. */ \
  M(CloneDone,        "4.1", "CLONE successful") \
  /* TRANSLATORS: Followed by a blank and ON or OFF (set 6). NoQuery, Rename and MakeNewDir are the settings' names. */ \
  M(CloneNoQuery,     "4.2", "NoQuery currently:") \
  M(CloneRename,      "4.3", "Rename currently:") \
  M(CloneMakeNewDir,  "4.4", "MakeNewDir currently:") \
  /* TRANSLATORS: After the program file's path. */ \
  M(ProgramNotFound,  "4.5", ": not found") \
  M(CannotOpenProgram, "4.6", ": unable to open file") \
  M(ProgramAltered,   "4.7", ": has been altered...") \
  M(CloneUnable,      "4.8", "Unable to CLONE") \
  M(CloneTerminated,  "4.9", "CLONE terminated.") \
  /* TRANSLATORS: The answers, one character each: no and yes to a question, then the menu's choices. N, Y and the digits are understood as well in every language, and before these. */ \
  M(AnswerNo,         "5.1", "N") \
  M(AnswerYes,        "5.2", "Y") \
  M(AnswerQuit,       "5.3", "0") \
  M(AnswerRename,     "5.4", "1") \
  M(AnswerMakeDir,    "5.5", "2") \
  /* TRANSLATORS: A stored setting, at the end of a line of the usage screen and of CLONE. */ \
  M(SettingOn,        "6.1", "ON") \
  M(SettingOff,       "6.2", "OFF")
// clang-format on

namespace Msg {

// A set and a number, as a catalogue names a line: one byte, the set in
// the high four bits, which is the message's identity. Sets count from 1,
// so that no message is 0.
constexpr uint8_t Key(uint8_t set, uint8_t number) { return static_cast<uint8_t>(set << 4 | number); }
constexpr uint8_t MaxNumber = 15;

// The sets of the list: the shared ones, which both builds' catalogues give.
constexpr uint8_t Sets = 6;

// Not constant: a call of it in KeyOf is what fails the build.
void MessageKeyIsNotSetDotNumber();

// "2.11" as the byte Key makes of it.
consteval uint8_t KeyOf(const char* text) {
  uint8_t set = 0, number = 0;
  const char* c = text;
  for (; *c >= '0' && *c <= '9'; ++c) set = static_cast<uint8_t>(set * 10 + (*c - '0'));
  if (*c++ != '.') MessageKeyIsNotSetDotNumber();
  for (; *c >= '0' && *c <= '9'; ++c) number = static_cast<uint8_t>(number * 10 + (*c - '0'));
  if (*c != 0 || set < 1 || set > Sets || number > MaxNumber) MessageKeyIsNotSetDotNumber();
  return Key(set, number);
}

enum Id : uint8_t {
#define TARVEX_MESSAGE_ID(name, key, text) name = KeyOf(key),
  TARVEX_MESSAGES(TARVEX_MESSAGE_ID)
#undef TARVEX_MESSAGE_ID
};

// The first character of a message's English text, as the program is
// compiled: the answers' letters.
consteval char EnglishLetter(Id id) {
#define TARVEX_MESSAGE_LETTER(name, key, text) \
  if (id == name) return text[0];
  TARVEX_MESSAGES(TARVEX_MESSAGE_LETTER)
#undef TARVEX_MESSAGE_LETTER
  return 0;
}

// The longest text, in characters, that each set's place takes: a switch's
// line of the usage screen with " OFF" after it, the count line after its
// nine columns, any other within 79 columns; an answer is one character; a
// setting is short enough to follow its line.
inline constexpr uint8_t SetLimits[Sets + 1] = {0, 72, 69, 69, 69, 1, 6};
}  // namespace Msg

// A message's text as both builds keep it: its length in the first byte,
// then its characters (a counted text). This is the English one.
const char* EnglishText(Msg::Id id);
inline TextRef Counted(const char* text) { return TextRef(text + 1, static_cast<uint8_t>(*text)); }
