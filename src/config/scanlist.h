// The ScanDir sections read so far, in file order.
#pragma once
#include <memory>

#include "scandir.h"

/// Every ScanDir in file order, @BeforeRoute and @AfterRoute sections included.
const ScanDirList& ScanDirs();
/// The last ScanDir: read, null before the first.
ScanDir* CurrentScanDir();
/// The last "ScanDir: @BeforeRoute" / "@AfterRoute" read so far, or null.
ScanDir* BeforeRouteScanDir();
ScanDir* AfterRouteScanDir();
/// Appends a finished ScanDir; it becomes the current one.
void AppendScanDir(std::unique_ptr<ScanDir> scanDir);
/// Forgets every ScanDir.
void ClearScanDirs();
