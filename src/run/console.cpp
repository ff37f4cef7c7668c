#include "run/console.h"

#include "base/ascii.h"
#include "platform/check.h"
#include "platform/dos_services.h"

void WriteText(TextRef text) { Check(Dos().Write(text)); }

void WriteLineText(TextRef text) {
  Check(Dos().Write(text));
  Check(Dos().Write("\r\n"));
}

const char* Said(Msg::Id id) { return Dos().Message(id); }

void AppendMessage(LongText& line, Msg::Id id) { line.Append(MessageText(id)); }

void WriteMessage(Msg::Id id) { WriteText(MessageText(id)); }

void WriteMessageLine(Msg::Id id) {
  WriteMessage(id);
  WriteLineText();
}

void WriteMessageAndBlank(Msg::Id id) {
  WriteMessage(id);
  WriteText(" ");
}

char ReadAnswer() {
  char answer = 0;
  Check(Dos().ReadAnswer(answer));
  return answer;
}

namespace {

// What an answer to one question means: one of `letters`, the English
// letters of the answer messages from `first` on (set 5), the refusals
// first. Those mean themselves in every language, before any catalogue's
// letter; a catalogue's letter (one character, which the platform has made
// sure of) means its message's English one, so that a letter given for a
// refusal and another answer refuses. Anything else is 0.
char Understood(char answer, uint8_t first, const char* letters) {
  char folded = UpperCase(answer);
  for (const char* letter = letters; *letter != 0; ++letter)
    if (folded == *letter) return folded;
  for (uint8_t i = 0; letters[i] != 0; ++i)
    if (folded == UpperCase(Said(static_cast<Msg::Id>(first + i))[1])) return letters[i];
  return 0;
}

}  // namespace

bool IsYes(char answer) {
  static constexpr char Letters[] = {Msg::EnglishLetter(Msg::AnswerNo), Msg::EnglishLetter(Msg::AnswerYes), 0};
  return Understood(answer, Msg::AnswerNo, Letters) == Letters[1];
}

char MenuChoice(char answer) {
  static constexpr char Letters[] = {Msg::EnglishLetter(Msg::AnswerQuit), Msg::EnglishLetter(Msg::AnswerRename),
                                     Msg::EnglishLetter(Msg::AnswerMakeDir), 0};
  return Understood(answer, Msg::AnswerQuit, Letters);
}
