/*
 * Sends console input and output through Dos(), passing each call's result to Check before going
 * on.
 */
#include "run/console.h"

#include "platform/check.h"
#include "platform/dos_services.h"

void WriteText(TextRef text) { Check(Dos().Write(text)); }

void WriteLineText(TextRef text) {
  Check(Dos().Write(text));
  Check(Dos().Write("\r\n"));
}

char ReadAnswer() {
  char answer = 0;
  Check(Dos().ReadAnswer(answer));
  return answer;
}
