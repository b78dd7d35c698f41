/*
 * Prepares a run and then walks the configured scan directories. StartUp reads the configuration
 * before it tests the own address and the settings that come from it, and it asks for the
 * semaphore last, so the earlier failures return before that call. RunMainLoop then works through
 * the directories in order.
 */
#include "startup.h"

#include <cstdio>
#include <ctime>

#include "crash.h"
#include "log.h"
#include "ownaddr.h"
#include "runctl.h"
#include "settings.h"

#if __has_include("config.h")
#include "config.h"
#define PONDEL_HAVE_CONFIG 1
#endif
#if __has_include("scandir.h")
#include "scandir.h"
#endif

namespace {
bool ReadConfiguration(const std::string& name) {
#ifdef PONDEL_HAVE_CONFIG
    return ReadConfig(name);
#else
    (void)name;
    return true;
#endif
}
}  // namespace

bool StartUp(const Options& options) {
    CheckPoint = 99100;
    InstallCrashHandler();
    CheckPoint = 99101;
    // localtime_r need not read TZ itself, so the zone is loaded here, before local times are
    // needed.
    tzset();
    CheckPoint = 99102;
    gLog.SetLevel(2);
    CheckPoint = 99103;
    // The Squish/JAM library needs no global start-up of its own.
    CheckPoint = 99104;
    const std::string configFile = options.configFile.empty() ? "pondel.cfg" : options.configFile;
    CheckPoint = 99105;
    if (!ReadConfiguration(configFile)) {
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
    // Nodelist index and outbound checks join here with their modules.
    return TakeSemaphore();
}

void RunMainLoop() {
#ifdef PONDEL_HAVE_CONFIG
    if (gSettings.logLevel > 4) {
        for (const auto& scanDir : ScanDirs()) scanDir->Print();
    }
    for (const auto& scanDir : ScanDirs()) {
        // The first Scan that returns false ends the loop.
        if (!scanDir->Scan()) break;
    }
#endif
}
