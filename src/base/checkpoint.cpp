/*
 * Storage for the two globals that crash and exit code reads.
 */
#include "checkpoint.h"

volatile int32_t CheckPoint = 0;
ExitHoldings gExitHoldings;
