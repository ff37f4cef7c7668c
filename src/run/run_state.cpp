#include "run/run_state.h"

RunState Run;
