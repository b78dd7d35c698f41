/*
 * Takes ownership of a ScanDir, noting hook pointers before the move empties scanDir.
 */
#include "scanlist.h"

void ScanList::Append(std::unique_ptr<ScanDir> scanDir) {
    if (scanDir->hook == RouteHook::BeforeRoute) beforeRoute_ = scanDir.get();
    if (scanDir->hook == RouteHook::AfterRoute) afterRoute_ = scanDir.get();
    scanDirs_.push_back(std::move(scanDir));
}
