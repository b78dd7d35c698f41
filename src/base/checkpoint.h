// The check point: the number of the last significant step entered, for the
// crash report. Every module sets it; only the crash handler reads it.
#pragma once
#include <cstdint>

extern volatile int32_t CheckPoint;
