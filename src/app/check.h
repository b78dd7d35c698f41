// --check: reads the configuration and all it refers to, changes nothing,
// and lists what would go wrong when the run comes.
#pragma once
#include "options.h"

/// 0 nothing found, 1 findings printed, 255 the configuration cannot be read.
int RunCheck(const Options& options);
