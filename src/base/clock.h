// The run's clock. Tests move it from outside (faketime); the program has no
// switch of its own for it.
#pragma once
#include <ctime>

/// Seconds since the epoch, now.
time_t CurrentTime();
/// Local time of t (localtime_r), kept for the last t asked: a run asks
/// for the same second over and over. False when t has no local time.
bool LocalTimeOf(time_t t, struct tm& out);
/// mktime of a local date and time (tm_isdst -1), the fields as struct tm
/// has them (year since 1900, month 0..11). A day without a change of the
/// zone's offset is worked out by arithmetic, once its offset is known.
time_t LocalMakeTime(int year, int mon, int mday, int hour, int min, int sec);
