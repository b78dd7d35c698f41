// The run's clock. Tests move it from outside (faketime); the program has no
// switch of its own for it.
#pragma once
#include <ctime>

/// Seconds since the epoch, now.
time_t CurrentTime();
/// Local time of t (localtime_r), kept for the last t asked: a run asks
/// for the same second over and over. False when t has no local time.
bool LocalTimeOf(time_t t, struct tm& out);
