#include "scanlist.h"

namespace {

ScanDirList gScanDirs;
ScanDir* gBeforeRoute = nullptr;
ScanDir* gAfterRoute = nullptr;

}  // namespace

const ScanDirList& ScanDirs() { return gScanDirs; }

ScanDir* CurrentScanDir() { return gScanDirs.empty() ? nullptr : gScanDirs.back().get(); }

ScanDir* BeforeRouteScanDir() { return gBeforeRoute; }

ScanDir* AfterRouteScanDir() { return gAfterRoute; }

void AppendScanDir(std::unique_ptr<ScanDir> scanDir) {
    if (scanDir->hook == RouteHook::BeforeRoute) gBeforeRoute = scanDir.get();
    if (scanDir->hook == RouteHook::AfterRoute) gAfterRoute = scanDir.get();
    gScanDirs.push_back(std::move(scanDir));
}

void ClearScanDirs() {
    gBeforeRoute = nullptr;
    gAfterRoute = nullptr;
    gScanDirs.clear();
}
