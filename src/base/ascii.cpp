#include "base/ascii.h"

void UpperCaseText(char* chars, uint8_t length) {
  for (uint8_t i = 0; i < length; ++i) chars[i] = UpperCase(chars[i]);
}
