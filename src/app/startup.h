// Start-up steps after option parsing, and the main loop over the ScanDirs.
#pragma once
#include "options.h"
#include "configuration.h"

/// Steps from installing the crash handler to taking the semaphore; false ends the run with 255.
bool StartUp(const Options& options, Configuration& config);
/// Unpack (with "-u"), the LogLevel dump, then Scan of each ScanDir until one
/// fails; false when one stopped the run early.
bool RunMainLoop(const Configuration& config);
