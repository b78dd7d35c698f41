// Reading the configuration: the entry point, and the ScanDir list it builds.
#pragma once
#include <memory>
#include <string>

#include "scandir.h"

/// Reads fileName and everything it includes; false after the error was reported.
bool ReadConfig(const std::string& fileName);

/// Every ScanDir in file order, @BeforeRoute and @AfterRoute sections included.
const ScanDirList& ScanDirs();
/// The last ScanDir: read, null before the first.
ScanDir* CurrentScanDir();
/// The last "ScanDir: @BeforeRoute" / "@AfterRoute" read so far, or null.
ScanDir* BeforeRouteScanDir();
ScanDir* AfterRouteScanDir();

/// Appends a finished ScanDir; it becomes the current one.
void AppendScanDir(std::unique_ptr<ScanDir> scanDir);

/// Forgets everything read (settings, addresses, ScanDirs); for tests.
void ClearConfig();
