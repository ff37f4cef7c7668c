/*
 * Holds the one RunState object that the whole program shares.
 */
#include "run/run_state.h"

constinit RunState Run;
