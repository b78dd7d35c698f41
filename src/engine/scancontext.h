// What a scan works with besides its messages and their bases: this system
// (its setup and the MSGID serial), the nodelists, the outbound, the bases
// the run writes to and when the previous run started. main makes one for
// the run and hands it down to masks, actions, templates and attachment
// checks; the values in force for a ScanDir come from its section and the
// setup's settings. Nothing is lent or put back during a scan.
#pragma once
#include <ctime>
#include <string>

#include "nodelist.h"
#include "outbound.h"
#include "runbases.h"
#include "scansettings.h"
#include "station.h"

struct ScanContext {
    Station& station;
    const NodeLists& nodelists;
    Outbound& outbound;
    const RunBases& bases;
    time_t lastTime = 0;  // the previous run's start, 0 when unknown

    const Setup& Own() const { return station.setup; }
    const Settings& Global() const { return station.setup.settings; }

    // In force for the mail of section (null: no section, the global values).
    unsigned MaxAge(const ScanSettings* section) const { return MaxAgeInForce(section, Global()); }
    unsigned long MaxAttachSize(const ScanSettings* section) const {
        return MaxAttachSizeInForce(section, Global());
    }
    const std::string& LoopStr(const ScanSettings* section) const { return LoopStrInForce(section, Global()); }
    const std::string& FileInbound(const ScanSettings* section) const {
        return FileInboundInForce(section, Global());
    }
};
