#include "startup.h"
#include "clock.h"

#include <cstdio>
#include <ctime>
#include <sys/resource.h>

#include "checkpoint.h"
#include "config.h"
#include "crash.h"
#include "log.h"
#include "msgapi.h"
#include "outbound.h"
#include "platform.h"
#include "runctl.h"
#include "scandir.h"
#include "scanlist.h"
#include "unpack.h"

namespace {

// What one setting implies for another; after this the settings do not change.
void SettleSettings(Settings& settings) {
    if (settings.forceIntl) settings.useOwnZone = true;
}

// Routing holds a descriptor for each bound link's flag and bundle: as many as
// the hard limit allows, so that links need not be let go early.
void RaiseDescriptorLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

bool StartUp(const Options& options, Configuration& config, NodeLists& nodelists) {
    CheckPoint = 99100;
    InstallCrashHandler();
    RaiseDescriptorLimit();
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
    KeepLocalZone();  // after the configuration: its %NAME% values come from the environment as given
    CheckPoint = 99106;
    if (!config.setup.addresses.Main().IsDefined()) {
        printf("Error. Own Address is not defined.\n");
        fflush(stdout);
        return false;
    }
    Settings& settings = config.setup.settings;
    SettleSettings(settings);
    nodelists = NodeLists(config.nodelists, settings.indexFile, ChecksFrom(settings));
    if (!nodelists.LoadIndex(CurrentTime())) return false;
    if (!CheckOutboundSettings(settings, options.unpack)) return false;
    return TakeSemaphore(settings.semaphoreFile, settings.semaphoreWait);
}

void UnpackOutbound(MessageBase* tempMail, Outbound& outbound) {
    CheckPoint = 99110;
    if (tempMail == nullptr) return;
    if (!tempMail->Open()) {
        gLog.Line(100) << "Error opening base '" << tempMail->BaseName() << "'" << '\n';
        return;
    }
    Unpacker(outbound, *tempMail).DoRepack();
    tempMail->Close();
}

bool RunMainLoop(const ScanList& scans, const ScanContext& context) {
    if (gLog.Shows(105)) {
        for (const auto& scanDir : scans.All()) scanDir->Print();
    }
    for (const auto& scanDir : scans.All()) {
        if (!scanDir->Scan(context)) return false;
    }
    return true;
}

bool StartInspection(const Options& options, Configuration& config, std::string& configFile) {
    InstallCrashHandler();
    tzset();
    gLog.SetLevel(2);
    msgapi::MINF minf;  // version 1, default zone 0
    msgapi::MsgOpenApi(&minf);
    configFile = options.configFile.empty() ? "pondel.cfg" : options.configFile;
    return InspectConfig(configFile, config);
}
