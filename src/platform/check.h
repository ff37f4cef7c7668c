#pragma once
// Failures that no routine tests itself end the run with the run-time error
// report. The report names the place of the failing call, so Check is
// inlined into its caller and RuntimeFailure, never inlined, sees the
// caller's own code address.
#include "platform/dos_services.h"

[[noreturn, gnu::noinline]] void RuntimeFailure(DosError code);

[[gnu::always_inline]] inline void Check(DosError code) {
  if (code != DosErr::None) RuntimeFailure(code);
}
