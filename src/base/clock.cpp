#include "clock.h"

time_t CurrentTime() { return time(nullptr); }
