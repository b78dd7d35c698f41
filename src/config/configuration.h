// What reading the configuration makes for the run: this system's setup
// (settings, own addresses, passwords) with the station that stamps its
// mail, the nodelists named, the ScanDir sections, the bases the run
// writes to and when the previous run started. main owns it; after start-up nothing changes the setup.
#pragma once
#include <ctime>
#include <vector>

#include "nodelisttypes.h"
#include "origins.h"
#include "runbases.h"
#include "scanlist.h"
#include "station.h"

struct Configuration {
    Configuration() = default;
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    Setup setup;
    Station station{setup};
    std::vector<NodelistInfo> nodelists;  // in statement order
    ScanList scans;
    RunBases bases;
    time_t lastTime = 0;  // the timestamp file's time: the previous run's start; 0 when unknown
    ConfigOrigins origins;  // where each statement was read
};
