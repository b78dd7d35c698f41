// The ScanDir sections a configuration has, in file order. Reading fills it;
// the run owns it and scans it.
#pragma once
#include <memory>

#include "scandir.h"

class ScanList {
public:
    /// Every ScanDir in file order, @BeforeRoute and @AfterRoute sections included.
    const ScanDirList& All() const { return scanDirs_; }
    /// The last ScanDir: read, null before the first.
    ScanDir* Current() const { return scanDirs_.empty() ? nullptr : scanDirs_.back().get(); }
    /// The last "ScanDir: @BeforeRoute" / "@AfterRoute" read so far, or null.
    ScanDir* BeforeRoute() const { return beforeRoute_; }
    ScanDir* AfterRoute() const { return afterRoute_; }
    /// Appends a finished ScanDir; it becomes the current one.
    void Append(std::unique_ptr<ScanDir> scanDir);

private:
    ScanDirList scanDirs_;
    ScanDir* beforeRoute_ = nullptr;
    ScanDir* afterRoute_ = nullptr;
};
