#include "startup.h"
#include "clock.h"

#include <cstdio>
#include <ctime>

#include "crash.h"
#include "log.h"
#include "msgapi.h"
#include "nodelist.h"
#include "nodelistcfg.h"
#include "outbound.h"
#include "ownaddr.h"
#include "runctl.h"
#include "settings.h"

#include "config.h"
#include "scanlist.h"
#include "scandir.h"

bool StartUp(const Options& options, Configuration& config) {
    CheckPoint = 99100;
    InstallCrashHandler();
    CheckPoint = 99101;
    tzset();
    CheckPoint = 99102;
    gLog.SetLevel(2);
    CheckPoint = 99103;
    msgapi::MINF minf;  // version 1, default zone 0
    msgapi::MsgOpenApi(&minf);
    CheckPoint = 99104;
    const std::string configFile = options.configFile.empty() ? "pondel.cfg" : options.configFile;
    CheckPoint = 99105;
    if (!ReadConfig(configFile, config)) {
        CheckPoint = 9910501;
        return false;
    }
    CheckPoint = 99106;
    if (!MainAddress().IsDefined()) {
        printf("Error. Own Address is not defined.\n");
        fflush(stdout);
        return false;
    }
    if (gSettings.forceIntl) gSettings.useOwnZone = true;
    if (!LoadIndex(ConfiguredNodelists(), CurrentTime())) return false;
    if (!CheckOutboundSettings(gRun.unpack)) return false;
    return TakeSemaphore();
}

bool RunMainLoop(const Configuration& config) {
    if (gSettings.logLevel > 4) {
        for (const auto& scanDir : config.scans.All()) scanDir->Print();
    }
    for (const auto& scanDir : config.scans.All()) {
        if (!scanDir->Scan(config.bases)) return false;
    }
    return true;
}
