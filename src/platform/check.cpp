/*
 * Passes a failed Check's code and its return address to RunError, which exits.
 */
#include "platform/check.h"

void RuntimeFailure(DosError code) {
  Dos().RunError(code, __builtin_return_address(0));
  __builtin_unreachable();
}
