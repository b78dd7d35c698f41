// --explain: runs the configuration on *.msg files as a dry run and tells,
// per ScanDir and mask group, what matched and what would be done.
#pragma once
#include "options.h"

/// 0 explained, 2 the path holds no message, 255 the configuration cannot be read.
int RunExplain(const Options& options);
