// What reading the configuration makes for the run, besides the settings:
// its ScanDir sections and the bases it writes to. main owns it.
#pragma once
#include "runbases.h"
#include "scanlist.h"

struct Configuration {
    ScanList scans;
    RunBases bases;
};
