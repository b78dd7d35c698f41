#include "config.h"

#include "cfgbuild.h"
#include "cfglexer.h"
#include "cfgstatements.h"
#include "checkpoint.h"
#include "nodelist.h"
#include "nodelistcfg.h"
#include "password.h"

namespace {

ScanDirList gScanDirs;
ScanDir* gBeforeRoute = nullptr;
ScanDir* gAfterRoute = nullptr;

}  // namespace

bool ReadConfig(const std::string& fileName) {
    CheckPoint = 32000;
    return ReadConfigFile(fileName) == 0;
}

const ScanDirList& ScanDirs() { return gScanDirs; }

ScanDir* CurrentScanDir() { return gScanDirs.empty() ? nullptr : gScanDirs.back().get(); }

ScanDir* BeforeRouteScanDir() { return gBeforeRoute; }

ScanDir* AfterRouteScanDir() { return gAfterRoute; }

void AppendScanDir(std::unique_ptr<ScanDir> scanDir) {
    if (scanDir->hook == RouteHook::BeforeRoute) gBeforeRoute = scanDir.get();
    if (scanDir->hook == RouteHook::AfterRoute) gAfterRoute = scanDir.get();
    gScanDirs.push_back(std::move(scanDir));
}

void ClearConfig() {
    ClearBuildState();
    gBeforeRoute = nullptr;
    gAfterRoute = nullptr;
    gScanDirs.clear();
    ClearStatementState();
    ClearPasswords();
    ClearNodelists();
}
