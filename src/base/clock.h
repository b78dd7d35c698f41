// The run's clock. Tests move it from outside (faketime); the program has no
// switch of its own for it.
#pragma once
#include <ctime>

/// Seconds since the epoch, now.
time_t CurrentTime();
